// What the server's connections share: the mailbox by which the state
// source's thread hands work to the server's thread, and the hub that
// counts the connections and knows the event streams. Internal to http/.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "tools/web/api/api.h"
#include "tools/web/http/server_limits.h"
#include "tools/web/state/state_source.h"

namespace zentrel::web::transport {

class EventStream;
class Session;

// Once the server is gone what still arrives is dropped, so that a late
// callback of the source never posts to an io_context that no longer
// exists.
class Mailbox {
  public:
    explicit Mailbox(boost::asio::io_context& io) : io_(&io) {}

    template <typename Work>
    void Post(Work work)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (io_ != nullptr) boost::asio::post(*io_, std::move(work));
    }

    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        io_ = nullptr;
    }

  private:
    std::mutex mutex_;
    boost::asio::io_context* io_;
};

// The connections hold the hub, so it outlives the last of them. Touched on
// the server's thread only.
struct Hub {
    Hub(StateSource& source, ApiSettings settings, ServerLimits limits,
        std::shared_ptr<Mailbox> mailbox)
        : source(source), settings(std::move(settings)), limits(limits), mailbox(std::move(mailbox))
    {
    }

    StateSource& source;
    const ApiSettings settings;
    const ServerLimits limits;
    const std::shared_ptr<Mailbox> mailbox;
    std::size_t connections = 0;
    std::size_t refusing = 0;
    std::map<boost::asio::ip::address, std::size_t> perAddress;  // beyond loopback
    std::vector<std::weak_ptr<EventStream>> streams;
    // Sessions whose command or playlist read the source has: the source's
    // callbacks hold them only weakly, so that none ends on the source's
    // thread, perhaps after the server's io_context.
    std::set<std::shared_ptr<Session>> awaiting;

    std::size_t LiveStreams()
    {
        streams.erase(
            std::remove_if(streams.begin(), streams.end(),
                           [](const std::weak_ptr<EventStream>& s) { return s.expired(); }),
            streams.end());
        return streams.size();
    }
};

}  // namespace zentrel::web::transport
