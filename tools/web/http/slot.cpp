/*
 * Keeps the hub's connection counts in step with the lives of Slots; the constructor checks no
 * limit, so Full has to be asked first.
 */
#include "tools/web/http/slot.h"

namespace zentrel::web::transport {

Slot::Slot(std::shared_ptr<Hub> hub, boost::asio::ip::address address)
    : hub_(std::move(hub)), address_(address), counted_(!IsLoopback(address))
{
    ++hub_->connections;
    if (counted_) ++hub_->perAddress[address_];
}

Slot::~Slot()
{
    --hub_->connections;
    // Dropping the entry at zero keeps past clients from piling up in the map.
    if (counted_ && --hub_->perAddress[address_] == 0) hub_->perAddress.erase(address_);
}

bool Slot::Full(const Hub& hub, const boost::asio::ip::address& address)
{
    if (hub.connections >= hub.limits.maxConnections) return true;
    if (IsLoopback(address)) return false;
    auto found = hub.perAddress.find(address);
    // With a share of 32, the 33rd connection is turned away.
    return found != hub.perAddress.end() && found->second >= hub.limits.maxConnectionsPerAddress;
}

}  // namespace zentrel::web::transport
