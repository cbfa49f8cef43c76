// The pairing page and its API: how a phone gets its link. Only clients on
// this machine see them (the link carries the token); others get 404, as
// if they did not exist. The program form that can switch phones on and off
// (the tray) implements PairingControl.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/web/api/http_types.h"

namespace zentrel::web {

struct PairingStatus {
    bool phonesOn = false;                // listening beyond loopback, with the token
    std::vector<std::string> phoneLinks;  // http://ADDR:PORT/?token=TOKEN, best first
    std::vector<std::string> addresses;   // the ADDRs of the links
    bool canSwitch = false;               // POST /api/v1/pairing/phones may switch
    std::optional<std::string> message;   // why there is no link, in a sentence
};

class PairingControl {
  public:
    virtual ~PairingControl() = default;

    // Called on the server's thread for each GET /api/v1/pairing.
    virtual PairingStatus Pairing() const = 0;

    // Asks for phones on or off. False when this form cannot switch; true
    // when the switch is under way: it happens after the request is
    // answered, since it replaces the server that answers.
    virtual bool RequestPhones(bool on) = 0;
};

// The answer for GET /pair, GET /api/v1/pairing and POST
// /api/v1/pairing/phones (path is the request's path, decoded no further);
// nullopt for any other path. base carries the headers every answer gets.
std::optional<Outcome> HandlePairingRequest(const HttpRequest& request, const std::string& path,
                                            PairingControl* control, const Outcome& base);

}  // namespace zentrel::web
