// One event-stream client (GET /api/v1/events): the connection after its
// request, now a queue of texts written in order. Internal to http/.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "tools/web/api/api.h"
#include "tools/web/http/hub.h"
#include "tools/web/http/slot.h"

namespace zentrel::web::transport {

// Never more than the limits' maxQueuedEvents behind. The front of the
// queue is the text being written: only the write's completion handler
// removes it, so nothing a write refers to is freed under it, whoever
// closes the stream meanwhile.
class EventStream : public std::enable_shared_from_this<EventStream> {
  public:
    EventStream(boost::beast::tcp_stream stream, std::shared_ptr<Hub> hub,
                std::unique_ptr<Slot> slot);

    // The response's head with these headers, then the first state.
    void Start(const HttpResponse& headers, const StateSnapshot& first);
    // Queues the state unless the stream has sent it or a later one.
    void Send(const StateSnapshot& snapshot);
    void Queue(std::shared_ptr<const std::string> text);

  private:
    void WriteNext();
    void OnWritten(boost::beast::error_code ec);
    void WatchForClose();
    void Close();

    boost::beast::tcp_stream stream_;
    std::shared_ptr<Hub> hub_;
    std::unique_ptr<Slot> slot_;
    // Someone listens while the stream is open: the source keeps watching
    // the player closely.
    std::shared_ptr<const void> watching_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::uint64_t lastRevision_ = 0;
    bool closed_ = false;
    char readBuffer_[256];
};

}  // namespace zentrel::web::transport
