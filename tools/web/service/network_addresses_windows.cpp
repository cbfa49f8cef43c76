// MachineInterfaces from Windows' own list of adapters.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "tools/endpoint/endpoint.h"
#include "tools/web/service/network_addresses.h"

namespace zentrel::web {

// Fetches the whole adapter list into one buffer, then copies out what the choice of addresses
// needs. No filtering happens here: adapters that are down, loopback or tunnels are only marked,
// and ChoosePhoneAddresses drops them.
std::vector<NetworkInterface> MachineInterfaces()
{
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The documented way: start with 15 KB, and grow to the size the call
    // asks for while adapters come and go between the calls.
    ULONG size = 15 * 1024;
    std::vector<unsigned char> buffer;
    // Starting from the overflow code lets the loop run its first attempt.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result =
            GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<NetworkInterface> interfaces;
    // Reached with an overflow after four attempts too, so a list that keeps growing ends as an
    // empty result instead of an endless loop.
    if (result != NO_ERROR) return interfaces;
    // The nodes and the strings they point to lie inside buffer, which must therefore stay
    // unchanged during the walk.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        NetworkInterface entry;
        entry.name = adapter->FriendlyName != nullptr ? ToUtf8(adapter->FriendlyName) : "";
        entry.up = adapter->OperStatus == IfOperStatusUp;
        entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        entry.tunnel = adapter->IfType == IF_TYPE_TUNNEL;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            char text[INET6_ADDRSTRLEN] = "";
            const SOCKET_ADDRESS& address = unicast->Address;
            // NI_NUMERICHOST gives the digits without a name lookup. An address that cannot be
            // written as text is left out, and its adapter stays.
            if (getnameinfo(address.lpSockaddr, address.iSockaddrLength, text, sizeof text, nullptr,
                            0, NI_NUMERICHOST) == 0) {
                entry.addresses.push_back(text);
            }
        }
        interfaces.push_back(entry);
    }
    return interfaces;
}

}  // namespace zentrel::web
