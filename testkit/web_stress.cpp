/*
 * Plays badly behaved HTTP clients against a server on the loopback address, and offers the raw
 * client, request builder and gzip decoder they need. Client runs its own io_context inside each
 * timed read, so its asynchronous reads look blocking to the caller. The scenario functions build
 * on it and differ in when and how they hang up: an orderly close, a half close or a reset.
 * Drippers instead keeps many slow connections going on one background thread, while
 * StatusesWhileDripping sends normal requests from the calling thread.
 */
#include "testkit/web_stress.h"

#include <boost/asio.hpp>

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace web_stress {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using boost::system::error_code;

namespace {

const auto kAnswerBound = 20s;  // generous: CI is a loaded machine

tcp::endpoint Loopback(unsigned short port)
{
    return tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port);
}

}  // namespace

// io is declared before socket because the socket refers to it and must be destroyed first.
struct Client::Socket {
    net::io_context io;
    tcp::socket socket{io};
    bool open = false;
};

Client::Client() : socket_(std::make_unique<Socket>()) {}
Client::~Client() = default;

bool Client::Connect(unsigned short port, int receiveBuffer, const std::string& address)
{
    error_code ec;
    socket_->socket.open(tcp::v4(), ec);
    // The size is set between open and connect, because TCP settles its window scaling during the
    // handshake; set later, a small buffer would not limit the peer as early.
    if (!ec && receiveBuffer > 0) {
        socket_->socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer), ec);
    }
    if (!ec) {
        socket_->socket.connect(tcp::endpoint(net::ip::make_address_v4(address, ec), port), ec);
    }
    socket_->open = !ec;
    return socket_->open;
}

bool Client::Send(const std::string& bytes)
{
    error_code ec;
    net::write(socket_->socket, net::buffer(bytes), ec);
    return !ec;
}

bool Client::ReadUntil(const std::string& pattern, std::chrono::milliseconds timeout)
{
    auto until = std::chrono::steady_clock::now() + timeout;
    char buffer[8192];
    // The search covers everything received since the client was made, so a pattern split over two
    // reads is found, and one that came with an earlier read returns true without reading. An
    // empty pattern never matches: the loop then runs until an error or the timeout.
    while (pattern.empty() || received_.find(pattern) == std::string::npos) {
        bool done = false;
        error_code failure;
        size_t got = 0;
        socket_->socket.async_read_some(net::buffer(buffer), [&](error_code ec, size_t n) {
            done = true;
            failure = ec;
            got = n;
        });
        // run_until leaves the io_context stopped once its work is done, and a stopped one would
        // run no handler in the next round.
        socket_->io.restart();
        socket_->io.run_until(until);
        if (!done) {
            // The pending read refers to buffer and the locals of this round. Cancelling it and
            // running its handler here ensures that nothing touches them after the return.
            socket_->socket.cancel();
            socket_->io.restart();
            socket_->io.run();
            received_.append(buffer, got);
            return false;
        }
        received_.append(buffer, got);
        if (failure) return false;
    }
    return true;
}

bool Client::ReadUntilClosed(std::chrono::milliseconds timeout)
{
    auto until = std::chrono::steady_clock::now() + timeout;
    char buffer[8192];
    for (;;) {
        bool done = false;
        error_code failure;
        size_t got = 0;
        socket_->socket.async_read_some(net::buffer(buffer), [&](error_code ec, size_t n) {
            done = true;
            failure = ec;
            got = n;
        });
        socket_->io.restart();
        socket_->io.run_until(until);
        if (!done) {
            socket_->socket.cancel();
            socket_->io.restart();
            socket_->io.run();
        }
        received_.append(buffer, got);
        if (!done) return false;
        // A reset by the peer ends the reading here just as an orderly close does; what came
        // before stays in received_.
        if (failure) return true;
    }
}

void Client::ShutdownSend()
{
    error_code ignored;
    socket_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void Client::Abort()
{
    error_code ignored;
    // Lingering for zero seconds makes close() drop unsent data and send a reset in place of the
    // normal end, so it has to be set before the close.
    socket_->socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket_->socket.close(ignored);
}

void Client::Close()
{
    error_code ignored;
    socket_->socket.close(ignored);
}

std::string Request(const std::string& method, const std::string& target, unsigned short port,
                    const std::string& extraHeaders, const std::string& body)
{
    std::string text = method + " " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                       extraHeaders;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

int GetStatus(unsigned short port, const std::string& target, std::string* received)
{
    Client client;
    if (!client.Connect(port)) {
        if (received) *received = "(no connection)";
        return 0;
    }
    // "Connection: close" asks the server to hang up after its answer, which is what ends
    // ReadUntilClosed without waiting out the bound.
    if (!client.Send(Request("GET", target, port, "Connection: close\r\n"))) {
        if (received) *received = "(the request could not be sent)";
        return 0;
    }
    client.ReadUntilClosed(kAnswerBound);
    const std::string& text = client.Received();
    if (received) *received = text;
    // The prefix takes 9 characters and the code the next 3: "HTTP/1.1 200 OK" gives 200. A
    // shorter text or another protocol version counts as no answer.
    if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12) return 0;
    return std::atoi(text.substr(9, 3).c_str());
}

std::string Gunzip(const std::string& bytes)
{
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib accept the gzip format alone, not a bare
    // zlib stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "(inflateInit2 failed)";
    std::string plain;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    // Each round empties one buffer: 40000 plain bytes come out as 16384, 16384 and 7232. Input
    // cut short makes inflate report Z_BUF_ERROR once it can go no further, so a truncated body
    // ends in the error text, not in half a result.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        plain.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? plain : "(not gzip: " + std::to_string(result) + ")";
}

// Runs in rounds that are joined before the next starts: count 10 and burst 4 give 4, 4 and 2
// clients. burst must be positive, or the outer loop would not advance. The threads capture the
// locals by reference, which the join keeps valid.
void StreamsLeaving(unsigned short port, int count, int burst, Leave how)
{
    const std::string request = Request("GET", "/api/v1/events", port);
    for (int done = 0; done < count; done += burst) {
        std::vector<std::thread> clients;
        for (int i = 0; i < burst && done + i < count; ++i) {
            clients.emplace_back([&] {
                Client client;
                if (!client.Connect(port) || !client.Send(request)) return;
                switch (how) {
                    case Leave::AtOnce:
                        client.Close();
                        break;
                    case Leave::HalfClosed:
                        // The full close follows when client goes out of scope, right after this
                        // half close.
                        client.ShutdownSend();
                        break;
                    case Leave::AfterHeaders:
                        client.ReadUntil("\r\n\r\n", kAnswerBound);
                        client.Close();
                        break;
                    case Leave::AfterAnEvent:
                        // A blank line in the response's head is "\r\n\r\n", which does not
                        // contain "\n\n", so the head alone cannot satisfy this wait.
                        client.ReadUntil("\n\n", kAnswerBound);
                        client.Abort();
                        break;
                }
            });
        }
        for (std::thread& client : clients) client.join();
    }
}

void StreamsLeavingMidWrite(unsigned short port, int count, bool (*change)(unsigned short))
{
    const std::string request = Request("GET", "/api/v1/events", port);
    for (int i = 0; i < count; ++i) {
        // The readers never read: with 1024-byte buffers, up to 40 changes pile up on the server's
        // side before the resets. When a change goes unanswered, the readers are still reset
        // before the function returns.
        std::vector<std::unique_ptr<Client>> readers;
        for (int r = 0; r < 4; ++r) {
            readers.push_back(std::make_unique<Client>());
            if (readers.back()->Connect(port, 1024)) readers.back()->Send(request);
        }
        bool answered = true;
        for (int c = 0; c < 40 && answered; ++c) answered = change(port);
        for (auto& reader : readers) reader->Abort();
        if (!answered) return;
    }
}

// Connect's result is ignored, since closing or resetting an unconnected socket does no harm here.
// As in StreamsLeaving, burst must be positive.
void ConnectionsDropped(unsigned short port, int count, int burst)
{
    for (int done = 0; done < count; done += burst) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < burst && done + i < count; ++i) {
            clients.push_back(std::make_unique<Client>());
            clients.back()->Connect(port);
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            if (i % 2 == 0) {
                clients[i]->Close();
            } else {
                clients[i]->Abort();
            }
        }
    }
}

void PipelinedThenGone(unsigned short port, int count)
{
    std::string requests;
    for (int i = 0; i < 8; ++i) {
        requests += Request("GET", i % 2 ? "/" : "/api/v1/state", port);
    }
    for (int i = 0; i < count; ++i) {
        Client client;
        if (!client.Connect(port, 1024) || !client.Send(requests)) continue;
        // The two remainders combine over six rounds: round 1 reads the start of an answer and
        // then closes, round 4 reads and then resets, and the other four leave without reading.
        if (i % 3 == 1) client.ReadUntil("HTTP/1.1", kAnswerBound);
        if (i % 2 == 0) {
            client.Abort();
        } else {
            client.Close();
        }
    }
}

// The state of the drippers belongs to the io thread: the constructor touches it before that
// thread starts, and later just the handlers do. dripping is shared with the waiting caller and so
// has the mutex. The drippers are held by pointer because handlers keep references to them while
// slow grows.
struct Drippers::Clients {
    struct Dripper {
        tcp::socket socket;
        net::steady_timer timer;
        size_t sent = 0;
        explicit Dripper(net::io_context& io) : socket(io), timer(io) {}
    };

    Clients(unsigned short port, int count)
        : port(port), request(Request("GET", "/api/v1/state", port))
    {
        for (int i = 0; i < count; ++i) {
            slow.push_back(std::make_unique<Dripper>(io));
            Start(*slow.back());
        }
        // Comes last, when slow has its final size; WaitForAllDripping reads that size from
        // another thread.
        thread = std::thread([this] { io.run(); });
    }

    ~Clients()
    {
        work.reset();
        // stop() drops the waiting timers and writes without calling their handlers, so none
        // starts a new connection; the members may go once the thread is joined.
        io.stop();
        thread.join();
    }

    void Start(Dripper& d)
    {
        error_code ignored;
        d.socket.close(ignored);
        // Takes back the +1 that Drip counted for this connection's first byte. One that never
        // sent a byte was not counted, so dripping stays exact over reconnects.
        if (d.sent > 0) Dripping(-1);
        d.sent = 0;
        d.socket.async_connect(Loopback(port), [this, &d](error_code ec) {
            if (!ec) return Drip(d);
            // A refused connection is tried again after a second; at once would be a busy loop.
            d.timer.expires_after(1s);
            d.timer.async_wait([this, &d](error_code ec) {
                if (!ec) Start(d);
            });
        });
    }

    void Drip(Dripper& d)
    {
        // The index wraps, so a finished request is followed by the next on the same connection:
        // with port 8080 the request has 52 bytes, and byte 52 is again its "G". The buffer points
        // into request, which outlives the write.
        net::async_write(d.socket, net::buffer(&request[d.sent % request.size()], 1),
                         [this, &d](error_code ec, size_t) {
                             // A connection that the server dropped is noticed when a write fails,
                             // and then it starts afresh.
                             if (ec) return Start(d);
                             if (d.sent++ == 0) Dripping(+1);
                             d.timer.expires_after(1s);
                             d.timer.async_wait([this, &d](error_code ec) {
                                 if (!ec) Drip(d);
                             });
                         });
    }

    // How many are connected and have sent a byte at least.
    void Dripping(int change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            dripping += change;
        }
        changed.notify_all();
    }

    bool WaitForAllDripping(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound,
                                [this] { return dripping == static_cast<int>(slow.size()); });
    }

    unsigned short port;
    const std::string request;
    std::mutex mutex;
    std::condition_variable changed;
    int dripping = 0;
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    std::vector<std::unique_ptr<Dripper>> slow;
    std::thread thread;
};

Drippers::Drippers(unsigned short port, int count)
    : clients_(std::make_unique<Clients>(port, count))
{
    // Every dripper has connected and sent its first byte (or the server
    // has refused some, which the requests then show).
    clients_->WaitForAllDripping(kAnswerBound);
}

// Defined here because destroying the unique_ptr needs the complete Clients type.
Drippers::~Drippers() = default;

std::vector<int> StatusesWhileDripping(unsigned short port, int drippers, int requests)
{
    // Lives until the function returns, so the slow clients stay active through all the requests;
    // the constructor has already waited for them to get going.
    Drippers slow(port, drippers);
    std::vector<int> statuses;
    for (int i = 0; i < requests; ++i) {
        statuses.push_back(GetStatus(port));
    }
    return statuses;
}

}  // namespace web_stress
