#include "tools/web/http/event_stream.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <sstream>

namespace zentrel::web::transport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

EventStream::EventStream(beast::tcp_stream stream, std::shared_ptr<Hub> hub,
                         std::unique_ptr<Slot> slot)
    : stream_(std::move(stream)),
      hub_(std::move(hub)),
      slot_(std::move(slot)),
      watching_(hub_->source.KeepWatching())
{
}

void EventStream::Start(const HttpResponse& headers, const StateSnapshot& first)
{
    beast::error_code ignored;
    stream_.socket().set_option(net::socket_base::send_buffer_size(hub_->limits.eventSendBuffer),
                                ignored);
    http::response<http::empty_body> message;
    message.version(11);
    message.result(http::status::ok);
    for (const auto& header : headers.headers) message.set(header.first, header.second);
    // The stream ends only with the connection.
    message.keep_alive(false);
    std::ostringstream head;
    head << message.base();
    // NOTE: a Beast stream arms an operation's timer when it starts, and
    // expires_never while a read is pending resets only the write's: the
    // read that watches for the client's leaving must start with no expiry,
    // before any write sets one, or it ends the stream then.
    stream_.expires_never();
    WatchForClose();
    Queue(std::make_shared<const std::string>(head.str()));
    Send(first);
}

void EventStream::Send(const StateSnapshot& snapshot)
{
    if (snapshot.revision <= lastRevision_) return;
    lastRevision_ = snapshot.revision;
    Queue(std::make_shared<const std::string>(StateEvent(snapshot)));
}

void EventStream::Queue(std::shared_ptr<const std::string> text)
{
    if (closed_) return;
    if (queue_.size() >= hub_->limits.maxQueuedEvents) return Close();
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) WriteNext();
}

void EventStream::WriteNext()
{
    stream_.expires_after(hub_->limits.writeTimeout);
    net::async_write(
        stream_, net::buffer(*queue_.front()),
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
}

void EventStream::OnWritten(beast::error_code ec)
{
    queue_.pop_front();
    if (ec || closed_) return Close();
    stream_.expires_never();
    if (!queue_.empty()) WriteNext();
}

// A client says nothing on an event stream: any read that ends means it has
// gone.
void EventStream::WatchForClose()
{
    stream_.async_read_some(net::buffer(readBuffer_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                                if (ec) return self->Close();
                                self->WatchForClose();
                            });
}

// Ends the connection; the pending operations end with it, and their
// handlers, which hold this stream, free it and its queue last.
void EventStream::Close()
{
    if (closed_) return;
    closed_ = true;
    watching_.reset();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
}

}  // namespace zentrel::web::transport
