/*
 * Ties the watcher, the HTTP server and the access token together and lets the server be replaced
 * while the watcher runs on. Start listens first, then starts the watcher, then runs the server on
 * its own thread. A switch asked for over HTTP passes through RequestPhones to the owner, who
 * calls SetPhonesOn to stop the server, change the address and listen again. Server requests can
 * call into this object from another thread, so mutex_ covers the state they share, and it must
 * not be held while the server thread is joined.
 */
#include "tools/web/service/web_service.h"

#include <utility>

#include "tools/web/service/access_token.h"

namespace zentrel::web {

namespace {

const char kEveryIPv4Address[] = "0.0.0.0";
const char kEveryIPv6Address[] = "::";
const char kLoopback[] = "127.0.0.1";

bool IsIPv6(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

WatcherSettings WatcherFor(const Options& options)
{
    WatcherSettings settings;
    settings.playerSelector = options.player;
    settings.pollMs = options.pollMs;
    settings.quietAfterMs = options.quietAfterMs;
    return settings;
}

}  // namespace

// Works only from its arguments, so Pairing can pass it options that are not in force yet. On
// loopback it returns a message and no links. A specific listen address gives exactly one link,
// and a wildcard address gives one for each chosen address of its own family.
PairingStatus PhoneLinks(const Options& options, unsigned short port, const std::string& token,
                         bool canSwitch, const std::vector<NetworkInterface>& interfaces)
{
    PairingStatus status;
    status.canSwitch = canSwitch;
    status.phonesOn = !options.loopback;
    if (options.loopback) {
        status.message = canSwitch ? std::string(
                                         "Phones are off: only this computer can open the "
                                         "page. Turn phones on to pair one.")
                                   : "zentrel-web listens on this computer only: start it with "
                                     "--listen 0.0.0.0:" +
                                         std::to_string(port) + " to reach it from a phone.";
        return status;
    }
    if (options.address == kEveryIPv4Address || options.address == kEveryIPv6Address) {
        // A socket on every IPv4 address takes no IPv6 and the other way
        // round (Windows' sockets are IPv6-only unless told otherwise).
        bool wantIPv6 = options.address == kEveryIPv6Address;
        for (const std::string& address : ChoosePhoneAddresses(interfaces)) {
            if (IsIPv6(address) == wantIPv6) status.addresses.push_back(address);
        }
    } else {
        status.addresses.push_back(options.address);
    }
    for (const std::string& address : status.addresses) {
        status.phoneLinks.push_back("http://" + UrlHost(address) + ":" + std::to_string(port) +
                                    "/?token=" + token);
    }
    if (status.addresses.empty()) {
        status.message =
            "No network address was found: this computer is on no network a phone could reach "
            "it by. Connect it to the phone's network (Wi-Fi or a cable), then look again.";
    }
    return status;
}

WebService::WebService(const Options& options, SwitchRequest switchRequest)
    : options_(options), switchRequest_(std::move(switchRequest)), watcher_(WatcherFor(options))
{
}

// If listening fails, the half-built service is destroyed on return and neither the watcher nor
// the server thread has been started.
std::unique_ptr<WebService> WebService::Start(const Options& options, SwitchRequest switchRequest,
                                              std::string& error)
{
    std::unique_ptr<WebService> service(new WebService(options, std::move(switchRequest)));
    if (!service->Listen(error)) return nullptr;
    // The first requests find the state already read.
    service->watcher_.Start();
    Server* server = service->server_.get();
    // The thread gets the plain Server pointer, so it does not read server_. StopServer joins the
    // thread before it frees the server, which keeps the pointer valid.
    service->serverThread_ = std::thread([server] { server->Run(); });
    return service;
}

WebService::~WebService()
{
    Stop();
}

bool WebService::LoadToken(std::string& error)
{
    // A token once loaded is kept for the life of the service, so turning phones off and on again
    // leaves earlier links valid.
    if (!token_.empty()) return true;
    TokenResult token = LoadOrCreateToken(TokenFile());
    if (!token.ok) {
        error = token.error;
        return false;
    }
    token_ = token.token;
    tokenCreated_ = token.created;
    return true;
}

// Builds a server from the current options and remembers the port it got. Takes mutex_ itself, so
// callers must have released it. On failure server_ is null and port_ keeps its old value.
bool WebService::Listen(std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!options_.loopback && !LoadToken(error)) return false;
    ServerSettings settings;
    settings.address = options_.address;
    // The port the first listen got stays: links already given keep working.
    settings.port = port_ != 0 ? port_ : options_.port;
    settings.api.tokenRequired = !options_.loopback;
    settings.api.token = token_;
    settings.api.allowedHosts = options_.allowedHosts;
    settings.api.allowedOrigins = options_.allowedOrigins;
    settings.api.pairing = this;
    settings.api.art = artReader_.get();
    server_ = Server::Create(settings, watcher_, error);
    if (!server_) return false;
    port_ = server_->Port();
    return true;
}

// Does nothing without a server, so repeated calls are harmless. Must run without mutex_ held,
// because a request still being answered may wait for that lock in Pairing, and the join would
// then never end. It must not run on the server's thread either, which cannot join itself.
void WebService::StopServer()
{
    if (!server_) return;
    server_->Stop();
    if (serverThread_.joinable()) serverThread_.join();
    // The listener the server set refers to it: none may run once it is gone.
    watcher_.SetChangeListener([](std::shared_ptr<const StateSnapshot>) {});
    server_.reset();
}

// The old server goes first because the new one uses the same port. The result tells whether the
// requested address is in use: after a fall back to the old address it is false although a server
// is running.
bool WebService::SetPhonesOn(bool on, std::string& error)
{
    StopServer();
    Options before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before = options_;
        options_.address = on ? kEveryIPv4Address : kLoopback;
        options_.loopback = !on;
    }
    bool listening = Listen(error);
    if (!listening) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            options_ = before;
        }
        // The second attempt writes to its own string so that error keeps the reason why the
        // switch failed. If this attempt fails too, no server is left, and the pending request is
        // cleared here before returning.
        std::string ignored;
        if (!Listen(ignored)) {
            std::lock_guard<std::mutex> lock(mutex_);
            requestedPhones_.reset();
            return false;
        }
    }
    Server* server = server_.get();
    serverThread_ = std::thread([server] { server->Run(); });
    std::lock_guard<std::mutex> lock(mutex_);
    requestedPhones_.reset();
    return listening;
}

void WebService::Stop()
{
    StopServer();
    // The watcher finishes the message in hand; nothing is left half-sent.
    watcher_.Stop();
}

unsigned short WebService::Port() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

bool WebService::PhonesOn() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !options_.loopback;
}

std::string WebService::Token() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.loopback ? "" : token_;
}

bool WebService::TokenCreated() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tokenCreated_;
}

std::wstring WebService::TokenFile() const
{
    return options_.tokenFile.empty() ? DefaultTokenFile() : options_.tokenFile;
}

std::string WebService::LocalLink() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string host = options_.address == kEveryIPv4Address   ? kLoopback
                       : options_.address == kEveryIPv6Address ? "[::1]"
                                                               : UrlHost(options_.address);
    std::string link = "http://" + host + ":" + std::to_string(port_) + "/";
    if (!options_.loopback) link += "?token=" + token_;
    return link;
}

std::shared_ptr<const StateSnapshot> WebService::Latest() const
{
    return watcher_.Latest();
}

PairingStatus WebService::Pairing() const
{
    // The system is asked before the lock is taken, so a slow answer does not hold up other
    // threads.
    std::vector<NetworkInterface> interfaces = MachineInterfaces();
    std::lock_guard<std::mutex> lock(mutex_);
    Options shown = options_;
    // A pending switch to off is shown at once. A pending switch to on is shown only when a token
    // is loaded, since the links would otherwise carry an empty one.
    if (requestedPhones_ && (!*requestedPhones_ || !token_.empty())) {
        shown.address = *requestedPhones_ ? kEveryIPv4Address : kLoopback;
        shown.loopback = !*requestedPhones_;
    }
    return PhoneLinks(shown, port_, token_, static_cast<bool>(switchRequest_), interfaces);
}

bool WebService::RequestPhones(bool on)
{
    if (!switchRequest_) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the owner is told, because SetPhonesOn clears it when done. Set
        // afterwards, it could outlive a switch that had already finished.
        requestedPhones_ = on;
        // The links shown meanwhile carry the token; a token that cannot be
        // had now fails the switch itself, which the owner reports.
        std::string ignored;
        if (on) LoadToken(ignored);
    }
    // Called after the lock is released, so the callback may use methods that take mutex_.
    switchRequest_(on);
    return true;
}

}  // namespace zentrel::web
