// Errors in zentrel-web: a function that can fail returns bool (or a null
// pointer) and fills a one-line error text for the user; nothing throws.
//
// zentrel-web's start-up, the same for the console and the tray forms: the
// options give the token (when the address is beyond loopback), the watcher
// and a server on a thread of its own. The tray switches phones on and off
// by listening again: the server is replaced, the watcher kept.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/web/api/art_reader.h"
#include "tools/web/service/network_addresses.h"
#include "tools/web/service/options.h"
#include "tools/web/api/pairing.h"
#include "tools/web/http/server.h"
#include "tools/web/player/watcher.h"

namespace zentrel::web {

class WebService : public PairingControl {
  public:
    // Carries out a switch asked for over HTTP (POST /api/v1/pairing/phones)
    // on the thread that owns the service, later (SetPhonesOn): never on the
    // server's thread, which the switch ends.
    using SwitchRequest = std::function<void(bool phonesOn)>;

    // Starts serving; nullptr and error (one line) when it cannot. An empty
    // switchRequest: this form listens where its options say, for good.
    static std::unique_ptr<WebService> Start(const Options& options, SwitchRequest switchRequest,
                                             std::string& error);
    ~WebService() override;
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // Listens on every IPv4 address with the token (true) or on loopback
    // only (false), on the same port; the watcher and the event history go
    // on. On failure the old address is listened on again and error says why.
    bool SetPhonesOn(bool on, std::string& error);

    // Stops the server and the watcher; the destructor does it too.
    void Stop();

    unsigned short Port() const;
    bool PhonesOn() const;      // the address is beyond loopback: the token is required
    std::string Token() const;  // empty while on loopback only
    bool TokenCreated() const;  // the token file was made by this run
    std::wstring TokenFile() const;
    // The page at the loopback address, logged in.
    std::string LocalLink() const;
    std::shared_ptr<const StateSnapshot> Latest() const;

    // PairingControl
    PairingStatus Pairing() const override;
    bool RequestPhones(bool on) override;

  private:
    WebService(const Options& options, SwitchRequest switchRequest);
    bool Listen(std::string& error);
    bool LoadToken(std::string& error);  // with mutex_ held
    void StopServer();

    mutable std::mutex mutex_;  // guards options_, token_, port_
    Options options_;
    SwitchRequest switchRequest_;
    // A switch the pairing page asked for and the owner has not made yet:
    // the pairing status already shows it, so that the page's next read,
    // which the server about to be replaced may answer, shows the outcome.
    std::optional<bool> requestedPhones_;
    std::string token_;
    bool tokenCreated_ = false;
    unsigned short port_ = 0;
    // Outlives every server, which reads pictures through it.
    std::unique_ptr<ArtReader> artReader_ = MakeArtReader();
    Watcher watcher_;
    std::unique_ptr<Server> server_;
    std::thread serverThread_;
};

// The phone links of a listener at options' address and port: one per
// address a phone may use, or none and a message saying why.
PairingStatus PhoneLinks(const Options& options, unsigned short port, const std::string& token,
                         bool canSwitch, const std::vector<NetworkInterface>& interfaces);

}  // namespace zentrel::web
