// The addresses at which a phone on this machine's network may reach it.
// They come from the network interfaces, never from the machine's name:
// that name resolves to loopback on many machines (/etc/hosts, many Windows
// set-ups) while the machine has a LAN address all the same.
#pragma once

#include <string>
#include <vector>

namespace zentrel::web {

// One network interface as the system describes it; the choice below reads
// only this, so that a test can hand it a table of made-up interfaces.
struct NetworkInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool tunnel = false;                 // e.g. Teredo, 6to4: no phone is behind it
    std::vector<std::string> addresses;  // numeric, e.g. "192.168.1.20", "fd00::2"
};

// The addresses a phone may use, best first: those of interfaces that are
// up, neither loopback nor tunnels; IPv4 before IPv6, each in the order of
// the interfaces; without link-local ones (169.254.x.x needs no network to
// exist, fe80:: needs a zone that a link cannot carry); each once.
std::vector<std::string> ChoosePhoneAddresses(const std::vector<NetworkInterface>& interfaces);

// This machine's interfaces (GetAdaptersAddresses); empty when the system
// cannot list them.
std::vector<NetworkInterface> MachineInterfaces();

// The address as a URL's host: IPv6 in brackets.
std::string UrlHost(const std::string& address);

}  // namespace zentrel::web
