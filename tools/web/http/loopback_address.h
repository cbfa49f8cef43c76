// Whether an address is this machine's own: 127.0.0.0/8, ::1, and the
// IPv4-mapped form of the first (::ffff:127.0.0.1), which a dual-stack
// socket reports for IPv4 clients and which Asio's is_loopback does not
// count. The listener's options and the server's clients decide alike.
#pragma once

#include <boost/asio/ip/address.hpp>

namespace zentrel::web {

inline bool IsLoopback(const boost::asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
            .is_loopback();
    }
    return address.is_loopback();
}

}  // namespace zentrel::web
