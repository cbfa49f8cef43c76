/*
 * Keeps zentrel-web's endless HTTP event stream open and turns its bytes into events. Open()
 * starts an attempt whose steps follow one another: resolve, connect, write, ReadHeader(), then
 * ReadBody(), which starts itself again after each piece. An error in any of them ends in Fail(),
 * which closes the attempt and has RetryAfter() plan the next. Each step's handler shares
 * ownership of its Connection, so it can still read `closed` after the reader has let go of it.
 */
#include "event_stream_reader.h"

#include <algorithm>
#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace zentrel::mpris {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using namespace std::chrono_literals;

namespace {
// What Beast may hold of the stream before the parser takes it: the
// response's head and a chunk's framing, never the body itself.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
}  // namespace

std::vector<ServerSentEvent> EventStreamParser::Feed(std::string_view text)
{
    // A line may be spread over calls: "data: a" is kept in partialLine_, and a following "bc\n\n"
    // completes it to "data: abc" and then ends the event with an empty line.
    std::vector<ServerSentEvent> events;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        std::string_view line = text.substr(start, end - start);
        if (!partialLine_.empty()) {
            if (partialLine_.size() + line.size() > longest_) throw EventTooLong("a line too long");
            partialLine_.append(line);
            // The view now points into partialLine_, which is why that is cleared only after
            // TakeLine().
            line = partialLine_;
        }
        // Done after joining, so that a "\r\n" cut between two pieces is still recognised.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        TakeLine(line, events);
        partialLine_.clear();
    }
    const std::string_view rest = text.substr(start);
    // Checked here too, since text without any '\n' never enters the loop.
    if (partialLine_.size() + rest.size() > longest_) throw EventTooLong("a line too long");
    partialLine_.append(rest);
    return events;
}

void EventStreamParser::TakeLine(std::string_view line, std::vector<ServerSentEvent>& events)
{
    if (line.empty()) {
        // An event without a data line is dropped, and its type and id go with it.
        if (hasData_) events.push_back(std::move(current_));
        // Brings the type back to "message" and leaves no moved-from strings in use.
        current_ = ServerSentEvent{};
        hasData_ = false;
        return;
    }
    if (line.front() == ':') return;
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    // A line without a colon is all field name, with an empty value. Only one space after the
    // colon is removed: "data:  x" gives " x".
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);

    if (field == "event") {
        current_.type = value;
    } else if (field == "id") {
        current_.id = value;
    } else if (field == "data") {
        // The 1 leaves room for the '\n' that joins data lines.
        if (current_.data.size() + value.size() + 1 > longest_) {
            throw EventTooLong("an event too long");
        }
        // Asks hasData_ and not whether the data is empty, so that an empty first line counts:
        // "data:" and "data: b" give "\nb".
        if (hasData_) current_.data += '\n';
        current_.data.append(value);
        hasData_ = true;
    }
}

// One attempt: its socket, buffers and parser live as long as a handler
// still needs them.
struct EventStreamReader::Connection {
    Connection(asio::io_context& io, std::size_t longestEvent)
        : resolver(io), stream(io), buffer(kReadBufferLimit), events(longestEvent)
    {
    }

    asio::ip::tcp::resolver resolver;
    beast::tcp_stream stream;
    http::request<http::empty_body> request;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    std::array<char, 4096> body{};
    EventStreamParser events;
    // Set when the reader gives up the attempt; handlers that run later must look at it before
    // they use the reader.
    bool closed = false;
};

EventStreamReader::EventStreamReader(asio::io_context& io, const WebClient& client,
                                     Handlers handlers, Settings settings)
    : io_(io),
      client_(client),
      handlers_(std::move(handlers)),
      settings_(settings),
      retryTimer_(io),
      retryDelay_(settings.firstRetryDelay)
{
}

EventStreamReader::~EventStreamReader()
{
    Stop();
}

void EventStreamReader::Start()
{
    stopped_ = false;
    Open();
}

void EventStreamReader::Stop()
{
    stopped_ = true;
    waitingToRetry_ = false;
    retryTimer_.cancel();
    CloseConnection();
}

void EventStreamReader::ServerAnswered()
{
    // A running attempt or an open stream is left alone; only a planned retry is brought forward,
    // so there is never a second stream.
    if (stopped_) return;
    retryDelay_ = settings_.firstRetryDelay;
    if (!waitingToRetry_) return;
    waitingToRetry_ = false;
    retryTimer_.cancel();
    Open();
}

void EventStreamReader::CloseConnection()
{
    if (!connection_) return;
    // Pending handlers may still own the Connection, so the mark must be set before the reader
    // drops its share. A resolve still under way is not cancelled; its handler finds the mark and
    // leaves.
    connection_->closed = true;
    beast::error_code ignored;
    connection_->stream.socket().close(ignored);
    connection_.reset();
}

void EventStreamReader::Open()
{
    auto connection = std::make_shared<Connection>(io_, settings_.longestEvent);
    connection_ = connection;
    connection->request = client_.EventStreamRequest();
    // The stream has no end; what it may hold at a time is bounded by the
    // read buffer and the event parser.
    connection->parser.body_limit(boost::none);

    // Every step checks `closed` first: Stop() may have run meanwhile.
    connection->resolver.async_resolve(
        client_.Address().host, client_.Address().port,
        [this, connection](beast::error_code error,
                           asio::ip::tcp::resolver::results_type endpoints) {
            if (connection->closed) return;
            if (error) return Fail(error.message());
            // This limit also covers the write and the header, until ReadBody() sets its own: a
            // connect that takes 3 s leaves 2 s for the rest.
            connection->stream.expires_after(5s);
            connection->stream.async_connect(
                endpoints, [this, connection](beast::error_code error, auto&&) {
                    if (connection->closed) return;
                    if (error) return Fail(error.message());
                    http::async_write(connection->stream, connection->request,
                                      [this, connection](beast::error_code error, std::size_t) {
                                          if (connection->closed) return;
                                          if (error) return Fail(error.message());
                                          ReadHeader(connection);
                                      });
                });
        });
}

void EventStreamReader::ReadHeader(const std::shared_ptr<Connection>& connection)
{
    http::async_read_header(
        connection->stream, connection->buffer, connection->parser,
        [this, connection](beast::error_code error, std::size_t) {
            if (connection->closed) return;
            if (error) return Fail(error.message());
            const unsigned status = connection->parser.get().result_int();
            if (status == 401) {
                // Stops before telling the handler, so no retry is planned. Other statuses than
                // 200 go to Fail() and are tried again.
                Stop();
                return handlers_.onRefused("zentrel-web refused the token (HTTP 401)");
            }
            if (status != 200) {
                return Fail("the event stream answered HTTP " + std::to_string(status));
            }
            connected_ = true;
            openedAt_ = std::chrono::steady_clock::now();
            retryDelay_ = settings_.firstRetryDelay;
            if (handlers_.onOpened) handlers_.onOpened();
            ReadBody(connection);
        });
}

void EventStreamReader::ReadBody(const std::shared_ptr<Connection>& connection)
{
    // Beast counts `size` down as it fills the array, so both fields have to be set anew before
    // each read.
    connection->parser.get().body().data = connection->body.data();
    connection->parser.get().body().size = connection->body.size();
    // Starts over with each read, so it limits the silence between pieces, not the length of the
    // stream.
    connection->stream.expires_after(settings_.silenceLimit);
    http::async_read_some(
        connection->stream, connection->buffer, connection->parser,
        [this, connection](beast::error_code error, std::size_t) {
            if (connection->closed) return;
            // A full array is no failure: the bytes are taken below and the next read gets the
            // array again.
            if (error == http::error::need_buffer) error = {};
            // `size` is now the space left over: 4096 - 3996 means 100 bytes arrived.
            const std::size_t filled =
                connection->body.size() - connection->parser.get().body().size;
            std::vector<ServerSentEvent> events;
            try {
                events = connection->events.Feed({connection->body.data(), filled});
            } catch (const EventTooLong& tooLong) {
                return Fail(std::string("the stream sent ") + tooLong.what());
            }
            // Events that came with an error are handed on before Fail() sees the error.
            for (const ServerSentEvent& event : events) {
                handlers_.onEvent(event);
                // The handler may have called Stop().
                if (connection->closed) return;
            }
            if (error) return Fail(error.message());
            if (connection->parser.is_done()) return Fail("the server ended the stream");
            ReadBody(connection);
        });
}

void EventStreamReader::Fail(const std::string& reason)
{
    CloseConnection();
    // A stream that was open a while is tried again at once: the server
    // may only have closed it. Attempts that fail wait longer each time.
    const bool wasOpen = connected_ && std::chrono::steady_clock::now() - openedAt_ > 1s;
    // Attempts that never opened a stream are not reported; the flag is cleared first, so each
    // open stream is lost once.
    if (connected_) {
        connected_ = false;
        handlers_.onLost(reason);
    }
    // onLost may have called Stop(), after which no retry may be planned.
    if (stopped_) return;
    if (wasOpen) return RetryAfter(0ms);
    // With the default settings failed attempts wait 250, 500, 1000, 2000, 4000 and then 5000 ms.
    // A stream that closed within its first second waits as well, but from the first delay, which
    // its opening had restored.
    RetryAfter(retryDelay_);
    retryDelay_ = std::min(retryDelay_ * 2, settings_.longestRetryDelay);
}

void EventStreamReader::RetryAfter(std::chrono::milliseconds delay)
{
    waitingToRetry_ = true;
    retryTimer_.expires_after(delay);
    retryTimer_.async_wait([this](beast::error_code error) {
        // A wait that completed in the same turn as ServerAnswered() or
        // Stop() must not open a second stream: only a retry still due acts.
        if (error || !waitingToRetry_ || retryTimer_.expiry() > std::chrono::steady_clock::now())
            return;
        waitingToRetry_ = false;
        Open();
    });
}

}  // namespace zentrel::mpris
