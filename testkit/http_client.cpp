#include "testkit/http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

tcp::endpoint Loopback(unsigned short port)
{
    return tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port);
}

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values, which a plain char above 0x7F may be, hence
    // the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The name must already be in lower case, since Http stores its keys that way. A missing header
// and an empty one both give "".
std::string HttpReply::Header(const std::string& lowerCaseName) const
{
    auto found = headers.find(lowerCaseName);
    return found == headers.end() ? "" : found->second;
}

// Connect, write and read each start in the handler of the step before. A failing step starts
// nothing more, so io.run returns and the reply carries the error text with received unset. Any
// parsed status, a 404 too, counts as received.
HttpReply Http(unsigned short port, const HttpCall& call, unsigned timeoutMs)
{
    HttpReply reply;
    net::io_context io;
    beast::tcp_stream stream(io);
    // Set once, so the time covers connect, write and read together.
    stream.expires_after(std::chrono::milliseconds(timeoutMs));

    http::request<http::string_body> request;
    request.version(11);
    request.method_string(call.method);
    request.target(call.target);
    request.set(http::field::host,
                call.host.empty() ? "127.0.0.1:" + std::to_string(port) : call.host);
    // Set after the host and replacing fields of the same name, so a Host entry here wins over the
    // one above.
    for (const auto& header : call.headers) request.set(header.first, header.second);
    request.body() = call.body;
    // Adds the Content-Length. POST and PUT need it even when empty, as "Content-Length: 0"; a GET
    // without a body is sent without one.
    if (!call.body.empty() || call.method == "POST" || call.method == "PUT") {
        request.prepare_payload();
    }
    request.keep_alive(false);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 64 MiB, above Beast's default limit for responses; a longer body ends in an error.
    parser.body_limit(64 * 1024 * 1024);
    // A reply to HEAD may announce a length but carries no body; without this the parser would
    // wait for bytes that do not come.
    parser.skip(call.method == "HEAD");
    beast::error_code failure;
    stream.async_connect(Loopback(port), [&](beast::error_code ec) {
        if (ec) {
            failure = ec;
            return;
        }
        http::async_write(stream, request, [&](beast::error_code ec, size_t) {
            if (ec) {
                failure = ec;
                return;
            }
            http::async_read(stream, buffer, parser,
                             [&](beast::error_code ec, size_t) { failure = ec; });
        });
    });
    io.run();
    if (failure) {
        reply.error = failure.message();
        return reply;
    }
    const auto& response = parser.get();
    reply.received = true;
    reply.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        // A field that occurs more than once keeps its last value.
        reply.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    }
    reply.body = response.body();
    return reply;
}

HttpReply Get(unsigned short port, const std::string& target)
{
    HttpCall call;
    call.target = target;
    return Http(port, call);
}

HttpReply PutJson(unsigned short port, const std::string& target, const std::string& json)
{
    HttpCall call;
    call.method = "PUT";
    call.target = target;
    call.body = json;
    call.headers = {{"Content-Type", "application/json"}};
    return Http(port, call);
}

HttpReply Post(unsigned short port, const std::string& target)
{
    HttpCall call;
    call.method = "POST";
    call.target = target;
    return Http(port, call);
}

// Sends the pieces in order, waiting pauseMs after each, and collects whatever arrives meanwhile.
// The handlers hold references to the locals and to pieces, which is sound because io.run returns
// only after the last handler has run.
std::string RawHttp(unsigned short port, const std::vector<std::string>& pieces, unsigned pauseMs,
                    unsigned timeoutMs, bool* closed)
{
    net::io_context io;
    tcp::socket socket(io);
    net::steady_timer deadline(io), pause(io);
    std::string received;
    char buffer[4096];
    bool ended = false;
    size_t next = 0;

    std::function<void()> read = [&] {
        socket.async_read_some(net::buffer(buffer), [&](beast::error_code ec, size_t got) {
            received.append(buffer, got);
            if (ec) {
                ended = true;
                // A pending timer counts as work and would keep io.run going until it expired.
                deadline.cancel();
                pause.cancel();
                return;
            }
            read();
        });
    };
    std::function<void()> writeNext = [&] {
        // Also the end of the chain: after the last piece and its pause nothing new is started.
        if (next >= pieces.size() || ended) return;
        net::async_write(socket, net::buffer(pieces[next++]), [&](beast::error_code ec, size_t) {
            // A failed write stops only the writing; the read goes on and can still collect an
            // answer sent before.
            if (ec) return;
            pause.expires_after(std::chrono::milliseconds(pauseMs));
            pause.async_wait([&](beast::error_code ec) {
                if (!ec) writeNext();
            });
        });
    };
    socket.async_connect(Loopback(port), [&](beast::error_code ec) {
        if (ec) {
            ended = true;
            deadline.cancel();
            return;
        }
        // Reading starts before the first piece is written, so an early answer is picked up
        // between pieces.
        read();
        writeNext();
    });
    deadline.expires_after(std::chrono::milliseconds(timeoutMs));
    deadline.async_wait([&](beast::error_code ec) {
        if (ec) return;
        beast::error_code ignored;
        pause.cancel();
        // Closing the socket makes the pending read finish with an error, which lets io.run run
        // out of work.
        socket.close(ignored);
    });
    io.run();
    if (closed != nullptr) *closed = ended;
    return received;
}

// ---------------------------------------------------------------- idle connections

struct IdleConnection::Socket {
    // Declared before the socket, which is built on it and must be destroyed first.
    net::io_context io;
    tcp::socket socket{io};
};

IdleConnection::IdleConnection() : socket_(std::make_unique<Socket>()) {}
// Defined here, after Socket, because unique_ptr needs the complete type to delete it.
IdleConnection::~IdleConnection() = default;

// Connects and sends nothing.
bool IdleConnection::Open(unsigned short port)
{
    beast::error_code ec;
    socket_->socket.connect(Loopback(port), ec);
    return !ec;
}

std::string IdleConnection::ReadUntilClosed(unsigned timeoutMs, bool* closed)
{
    std::string received;
    char buffer[4096];
    bool ended = false;
    net::steady_timer deadline(socket_->io);
    std::function<void()> read = [&] {
        socket_->socket.async_read_some(net::buffer(buffer), [&](beast::error_code ec, size_t got) {
            received.append(buffer, got);
            if (ec) {
                ended = true;
                deadline.cancel();
                return;
            }
            read();
        });
    };
    read();
    deadline.expires_after(std::chrono::milliseconds(timeoutMs));
    deadline.async_wait([&](beast::error_code ec) {
        // Cancels the read but does not close, so the socket stays open after a timeout.
        if (!ec) socket_->socket.cancel();
    });
    // A context that ran out of work stays stopped, and run would return at once on the next call
    // without this.
    socket_->io.restart();
    socket_->io.run();
    if (closed != nullptr) *closed = ended;
    return received;
}

// ---------------------------------------------------------------- event streams

struct EventStreamReader::Socket {
    net::io_context io;
    tcp::socket socket{io};
};

EventStreamReader::EventStreamReader() : socket_(std::make_unique<Socket>()) {}
EventStreamReader::~EventStreamReader() = default;

// Waits for one read and appends it to pending_; true means that new bytes came. The limit is a
// point in time, not a duration, so callers can loop without extending it.
bool EventStreamReader::ReadMore(std::chrono::steady_clock::time_point until)
{
    char buffer[8192];
    size_t got = 0;
    beast::error_code failure;
    net::steady_timer deadline(socket_->io);
    socket_->socket.async_read_some(net::buffer(buffer), [&](beast::error_code ec, size_t n) {
        failure = ec;
        got = n;
        deadline.cancel();
    });
    deadline.expires_at(until);
    deadline.async_wait([&](beast::error_code ec) {
        if (!ec) socket_->socket.cancel();
    });
    socket_->io.restart();
    socket_->io.run();
    pending_.append(buffer, got);
    // Running out of time cancels the read, which shows up as operation_aborted and does not mean
    // that the stream has closed.
    if (failure && failure != net::error::operation_aborted) closed_ = true;
    return !failure;
}

// True only for a 200 with the event stream content type. *status is also set for other codes, but
// stays untouched if no complete head arrives.
bool EventStreamReader::Open(unsigned short port, int* status, int receiveBuffer)
{
    beast::error_code ec;
    // Opened by hand so that the receive buffer can be set before connecting, when TCP agrees on
    // its window scaling.
    socket_->socket.open(tcp::v4(), ec);
    if (!ec && receiveBuffer > 0) {
        socket_->socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer), ec);
    }
    if (!ec) socket_->socket.connect(Loopback(port), ec);
    if (ec) return false;
    std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: text/event-stream\r\n\r\n";
    net::write(socket_->socket, net::buffer(request), ec);
    if (ec) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(until)) return false;
    }
    std::string head = Lower(pending_.substr(0, end));
    // Bytes after the head may already be events, so they stay in pending_ for Next.
    pending_.erase(0, end + 4);
    // In "http/1.1 200 ok" the code starts at index 9, after "http/1.1 "; a head too short to hold
    // one gives 0.
    int code = head.size() > 12 ? std::atoi(head.substr(9, 3).c_str()) : 0;
    if (status != nullptr) *status = code;
    return code == 200 && head.find("content-type: text/event-stream") != std::string::npos;
}

// Events already in pending_ are returned without touching the socket. On a timeout a
// half-received event stays there for the next call.
std::optional<ServerEvent> EventStreamReader::Next(unsigned timeoutMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t end;
        while ((end = pending_.find("\n\n")) == std::string::npos) {
            if (!ReadMore(until)) return std::nullopt;
        }
        // Keeps the first of the two newlines so that the last line is terminated as well: in
        // "event: x\ndata: 1\n\n" the pair is at 16, the block takes 17 characters and 18 are
        // erased.
        std::string block = pending_.substr(0, end + 1);
        pending_.erase(0, end + 2);
        ServerEvent event;
        bool any = false;
        size_t at = 0;
        size_t lineEnd;
        while ((lineEnd = block.find('\n', at)) != std::string::npos) {
            std::string line = block.substr(at, lineEnd - at);
            at = lineEnd + 1;
            if (line.empty() || line[0] == ':') continue;  // a comment
            size_t colon = line.find(": ");
            std::string field = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
            if (field == "event") event.event = value;
            if (field == "id") event.id = value;
            if (field == "data") event.data += value;
            any = true;
        }
        // A block of comments alone is no event; the loop goes on to the next one under the same
        // time limit.
        if (any) return event;
    }
}
