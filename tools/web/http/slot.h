// The connection slots: how many connections the server holds, and how
// many of them one address beyond loopback holds. Internal to http/.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <memory>

#include "tools/web/http/hub.h"
#include "tools/web/http/loopback_address.h"

namespace zentrel::web::transport {

// Whether a client is on this machine is IsLoopback (loopback_address.h):
// loopback clients are not held to the share of one address.
using zentrel::web::IsLoopback;

// One of the slots, held by whoever owns the connection (a session, then
// its event stream) and given back when that owner ends.
class Slot {
  public:
    Slot(std::shared_ptr<Hub> hub, boost::asio::ip::address address);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // No slot is free for a client at this address.
    static bool Full(const Hub& hub, const boost::asio::ip::address& address);

  private:
    std::shared_ptr<Hub> hub_;
    boost::asio::ip::address address_;
    bool counted_;
};

}  // namespace zentrel::web::transport
