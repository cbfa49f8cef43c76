/*
 * Sorts address texts by what a phone could do with them and writes an address as a URL host.
 * ChoosePhoneAddresses skips unfit interfaces and asks RankOf about the addresses of the rest.
 * Both work only on the table handed in and make no system call.
 */
#include "tools/web/service/network_addresses.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace zentrel::web {

namespace {

namespace ip = boost::asio::ip;

enum class Rank { IPv4, IPv6, Unusable };

Rank RankOf(const std::string& text)
{
    boost::system::error_code error;
    ip::address address = ip::make_address(text, error);
    if (error || address.is_loopback() || address.is_unspecified() || address.is_multicast()) {
        return Rank::Unusable;
    }
    if (address.is_v4()) {
        bool linkLocal = (address.to_v4().to_uint() & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254/16
        return linkLocal ? Rank::Unusable : Rank::IPv4;
    }
    const ip::address_v6 v6 = address.to_v6();
    if (v6.is_link_local() || v6.is_v4_mapped() || v6.scope_id() != 0) return Rank::Unusable;
    return Rank::IPv6;
}

}  // namespace

std::vector<std::string> ChoosePhoneAddresses(const std::vector<NetworkInterface>& interfaces)
{
    std::vector<std::string> chosen;
    for (Rank wanted : {Rank::IPv4, Rank::IPv6}) {
        for (const NetworkInterface& entry : interfaces) {
            if (!entry.up || entry.loopback || entry.tunnel) continue;
            for (const std::string& address : entry.addresses) {
                if (RankOf(address) == wanted &&
                    std::find(chosen.begin(), chosen.end(), address) == chosen.end()) {
                    chosen.push_back(address);
                }
            }
        }
    }
    return chosen;
}

std::string UrlHost(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace zentrel::web
