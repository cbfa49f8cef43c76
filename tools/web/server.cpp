/*
 * Serves HTTP and event streams from one io_context, with a Watcher supplying the player's state
 * and running its commands. A Session reads a request, lets HandleRequest choose the outcome, then
 * answers at once, answers when the Watcher calls back, or hands its socket to an EventStream. New
 * snapshots are posted to the io_context and sent from there to the open streams. The connection
 * count and stream list in Hub have no lock, and broadcasts call streams outside their strands, so
 * one thread must run the io_context. Listen comes before Run; Stop may come from another thread.
 */
#include "tools/web/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <deque>
#include <optional>
#include <sstream>
#include <vector>

#include "tools/web/watcher.h"

namespace zentrel::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The limits, stated where the streams are made.
const size_t kMaxConnections = 64;
// A stream counts as a connection too, so 32 open streams still leave 32 of the 64 connections for
// plain requests.
const size_t kMaxEventStreams = 32;
const std::uint32_t kHeaderLimit = 8 * 1024;
const std::uint64_t kBodyLimit = 4 * 1024;
const auto kIdleTimeout = 10s;       // a client that sends nothing is dropped
const auto kWriteTimeout = 10s;      // ... and one that reads nothing
const auto kDrainTimeout = 2s;       // reading what a refused client still sends
const auto kKeepAliveEvery = 15s;    // a comment line on every event stream
const size_t kMaxQueuedEvents = 16;  // an event-stream reader further behind is dropped
const int kEventSendBuffer = 16 * 1024;

class EventStream;

// What every connection shares with the server; the connections hold it, so
// it outlives the last of them.
struct Hub {
    Hub(Watcher& watcher, ApiSettings settings) : watcher(watcher), settings(std::move(settings)) {}

    // A plain reference: the watcher must outlive the last session or stream, as each holds this
    // Hub.
    Watcher& watcher;
    const ApiSettings settings;
    size_t connections = 0;
    // Weak, so the list keeps no stream alive: the handlers of its pending reads and writes do,
    // and its entry expires once they are gone.
    std::vector<std::weak_ptr<EventStream>> streams;

    // Removes the entries of streams already destroyed, then counts the rest. A closed stream
    // whose handlers have yet to run still counts.
    size_t LiveStreams()
    {
        streams.erase(
            std::remove_if(streams.begin(), streams.end(),
                           [](const std::weak_ptr<EventStream>& s) { return s.expired(); }),
            streams.end());
        return streams.size();
    }
};

// A header name given twice keeps its last value, because set replaces. For 204 and 304
// prepare_payload is skipped, so no length is worked out for a body they may not have.
http::response<http::string_body> ToBeast(const HttpResponse& response, bool head, bool keepAlive)
{
    http::response<http::string_body> message;
    message.version(11);
    message.result(static_cast<unsigned>(response.status));
    for (const auto& header : response.headers) message.set(header.first, header.second);
    message.keep_alive(keepAlive);
    bool bodiless = response.status == 204 || response.status == 304;
    if (!bodiless) {
        message.body() = response.body;
        message.prepare_payload();
        // HEAD: the length a GET would have, and no body.
        if (head) message.body().clear();
    }
    return message;
}

// One event-stream client: a queue of texts written in order, never more
// than kMaxQueuedEvents behind.
class EventStream : public std::enable_shared_from_this<EventStream> {
  public:
    // The session handing over its socket is still counted here, so the connection stands at two
    // until that session ends.
    EventStream(beast::tcp_stream stream, std::shared_ptr<Hub> hub)
        : stream_(std::move(stream)), hub_(std::move(hub))
    {
        ++hub_->connections;
    }
    ~EventStream()
    {
        --hub_->connections;
    }

    void Start(const HttpResponse& headers, const StateSnapshot& first)
    {
        beast::error_code ignored;
        // With a small send buffer, a client that stops reading soon shows as a stalled write, and
        // so as a growing queue.
        stream_.socket().set_option(net::socket_base::send_buffer_size(kEventSendBuffer), ignored);
        http::response<http::empty_body> message;
        message.version(11);
        message.result(http::status::ok);
        for (const auto& header : headers.headers) message.set(header.first, header.second);
        // The stream ends only with the connection.
        message.keep_alive(false);
        std::ostringstream head;
        head << message.base();
        // NOTE: a Beast stream arms an operation's timer when it starts, and
        // expires_never while a read is pending resets only the write's:
        // the read that watches for the client's leaving must start with no
        // expiry, before any write sets one, or it ends the stream then.
        stream_.expires_never();
        WatchForClose();
        // The headers are the queue's first text, so they go out before the first state. They
        // carry no length, as the body has no known end.
        Queue(std::make_shared<const std::string>(head.str()));
        Send(first);
    }

    void Send(const StateSnapshot& snapshot)
    {
        // A state can come twice, from Start and from a broadcast already posted. After revision
        // 7, another 7 is dropped and 8 is sent; as lastRevision_ starts at 0, a revision 0 is not
        // sent.
        if (snapshot.revision <= lastRevision_) return;
        lastRevision_ = snapshot.revision;
        Queue(std::make_shared<const std::string>(StateEvent(snapshot)));
    }

    void Queue(std::shared_ptr<const std::string> text)
    {
        if (closed_) return;
        // The text being written is still in the queue and counts: with 16 there, a 17th closes
        // the stream instead of leaving a gap in what the client sees.
        if (queue_.size() >= kMaxQueuedEvents) return Close();
        queue_.push_back(std::move(text));
        // A size of one means no write is under way. Otherwise OnWritten gets to this text in its
        // turn, since a stream takes one write at a time.
        if (queue_.size() == 1) WriteNext();
    }

  private:
    void WriteNext()
    {
        stream_.expires_after(kWriteTimeout);
        net::async_write(
            stream_, net::buffer(*queue_.front()),
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
    }

    void OnWritten(beast::error_code ec)
    {
        if (ec) return Close();
        queue_.pop_front();
        stream_.expires_never();
        if (!queue_.empty()) WriteNext();
    }

    // A client says nothing on an event stream: any read that ends means it
    // has gone.
    void WatchForClose()
    {
        stream_.async_read_some(net::buffer(readBuffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    // Bytes that do arrive are thrown away and the watch goes on;
                                    // an error is what closes the stream.
                                    if (ec) return self->Close();
                                    self->WatchForClose();
                                });
    }

    // Reached from a failed read, a failed write or a full queue, perhaps one after another;
    // closed_ lets the first through. Closing the socket ends the pending operations, whose
    // handlers then release the stream.
    void Close()
    {
        if (closed_) return;
        closed_ = true;
        queue_.clear();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Hub> hub_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::uint64_t lastRevision_ = 0;
    bool closed_ = false;
    char readBuffer_[256];
};

// One connection: reads a request, answers it, and reads the next while the
// client keeps the connection.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::shared_ptr<Hub> hub, bool refuse)
        : stream_(std::move(socket)), hub_(std::move(hub)), refused_(refuse)
    {
        // A refused connection is left out here and in the destructor alike, so the two stay in
        // balance.
        if (!refused_) ++hub_->connections;
    }
    ~Session()
    {
        if (!refused_) --hub_->connections;
    }

    void Start()
    {
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        // Answered without reading the request; WriteFinal then drains what the client sent.
        if (refused_) {
            return WriteFinal(ErrorResponse(503, "busy", "too many connections; try again later"));
        }
        ReadRequest();
    }

  private:
    void ReadRequest()
    {
        // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        // One expiry for the wait and the whole request: a client that sends a byte now and then
        // is dropped after ten seconds too.
        stream_.expires_after(kIdleTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec)
    {
        // These errors come up before the request is complete, so more of it may be on its way.
        // WriteFinal answers and then drains instead of trying to parse on.
        if (ec == http::error::header_limit || ec == http::error::body_limit) {
            return WriteFinal(ErrorResponse(413, "too-large",
                                            ec == http::error::body_limit
                                                ? "the body is over 4 KiB"
                                                : "the headers are over 8 KiB"));
        }
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset ||
            ec == net::error::eof) {
            return Close();
        }
        if (ec) {
            // Half a request received and the client gone: nothing to answer.
            if (!parser_->got_some()) return Close();
            return WriteFinal(ErrorResponse(400, "bad-request", "malformed HTTP request"));
        }
        stream_.expires_never();

        const auto& message = parser_->get();
        request_ = HttpRequest();
        request_.method = std::string(message.method_string());
        request_.target = std::string(message.target());
        // Names are lowered so that lookups need one spelling, and repeated fields become one:
        // "Accept: a" and "accept: b" give accept with "a, b".
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value(field.value());
            bool joined = false;
            for (auto& header : request_.headers) {
                if (header.first == name) {
                    header.second += ", " + value;
                    joined = true;
                }
            }
            if (!joined) request_.headers.emplace_back(name, value);
        }
        request_.body = message.body();
        beast::error_code peerError;
        auto peer = stream_.socket().remote_endpoint(peerError);
        // A peer address that cannot be read counts as not loopback.
        request_.fromLoopback = !peerError && peer.address().is_loopback();
        keepAlive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;

        std::shared_ptr<const StateSnapshot> snapshot = hub_->watcher.Latest();
        Outcome outcome = HandleRequest(request_, hub_->settings, *snapshot);
        auto self = shared_from_this();
        auto executor = stream_.get_executor();
        switch (outcome.action) {
            case Action::Respond:
                return Write(outcome.response);
            case Action::RunCommand:
                // The watcher calls back on its own thread, so the finished response is posted to
                // the socket's executor and written there. No read or write is pending meanwhile:
                // self in the callback is what keeps the session alive.
                return hub_->watcher.Submit(
                    outcome.command,
                    [self, executor, prepared = outcome.response](CommandStatus s) {
                        net::post(executor, [self, response = CommandResponse(s, prepared)] {
                            self->Write(response);
                        });
                    });
            case Action::ReadPlaylist:
                // A page already read is answered inside this very call; the post makes Write run
                // after OnRead has returned in that case too.
                return hub_->watcher.ReadPlaylist(
                    outcome.offset, outcome.limit,
                    [self, executor, prepared = outcome.response](PlaylistPage page) {
                        net::post(executor, [self, response = PlaylistResponse(page, prepared)] {
                            self->Write(response);
                        });
                    });
            case Action::StartEvents:
                return StartEvents(outcome.response);
        }
    }

    void StartEvents(const HttpResponse& headers)
    {
        if (hub_->LiveStreams() >= kMaxEventStreams) {
            return WriteFinal(ErrorResponse(503, "busy", "too many event streams"));
        }
        // The connection now belongs to the stream; this session ends.
        auto stream = std::make_shared<EventStream>(std::move(stream_), hub_);
        // Listed before the latest state is taken, so that a later change arrives by Broadcast;
        // one that comes both ways is dropped by its revision.
        hub_->streams.push_back(stream);
        stream->Start(headers, *hub_->watcher.Latest());
    }

    void Write(const HttpResponse& response)
    {
        // Kept in a member because async_write works from it until its handler runs.
        response_ = ToBeast(response, head_, keepAlive_);
        stream_.expires_after(kWriteTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->Close();
                              // The next read starts after the answer is written, so pipelined
                              // requests are answered one by one, in order.
                              if (!self->keepAlive_) return self->Finish();
                              self->ReadRequest();
                          });
    }

    // The answer, then the end of the connection.
    void WriteFinal(const HttpResponse& response)
    {
        keepAlive_ = false;
        Write(response);
    }

    // Half-closes, and reads what the client still sends until it closes
    // too, so that the answer is not lost to a reset.
    void Finish()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once, not for each read, so a client that keeps sending gets two seconds in total.
        stream_.expires_after(kDrainTimeout);
        Drain();
    }

    void Drain()
    {
        stream_.async_read_some(net::buffer(drainBuffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec) return self->Close();
                                    self->Drain();
                                });
    }

    void Close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Hub> hub_;
    bool refused_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    http::response<http::string_body> response_;
    bool keepAlive_ = false;
    bool head_ = false;
    char drainBuffer_[1024];
};

class BeastServer : public Server {
  public:
    BeastServer(Watcher& watcher, const ApiSettings& settings)
        : hub_(std::make_shared<Hub>(watcher, settings)), acceptor_(io_), keepAlive_(io_)
    {
        // New states reach the streams on the server's thread.
        watcher.SetChangeListener([this](std::shared_ptr<const StateSnapshot> snapshot) {
            // The snapshot is held by the handler, so each posted change is sent as it was
            // published, even if a newer one exists by then.
            net::post(io_, [this, snapshot] { Broadcast(*snapshot); });
        });
    }

    bool Listen(const std::string& address, unsigned short port, std::string& error)
    {
        beast::error_code ec;
        net::ip::address ip = net::ip::make_address(address, ec);
        if (ec) {
            error = "'" + address + "' is not an IP address";
            return false;
        }
        tcp::endpoint endpoint(ip, port);
        // No SO_REUSEADDR: on Windows it would let us share a port that
        // another program listens on.
        acceptor_.open(endpoint.protocol(), ec);
        // Each step runs if the one before it succeeded, so ec holds the first failure for the
        // message below.
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            // Brackets keep the colons of an IPv6 address apart from the one before the port.
            std::string where = ip.is_v6() ? "[" + address + "]" : address;
            error = "cannot listen on " + where + ":" + std::to_string(port) + ": " +
                    (ec == net::error::address_in_use ? std::string("the port is in use")
                                                      : ec.message());
            return false;
        }
        // Asked of the socket, because for port 0 the system picks the number.
        port_ = acceptor_.local_endpoint().port();
        return true;
    }

    unsigned short Port() const override
    {
        return port_;
    }

    // Blocks until Stop: the pending accept and the keep-alive timer always leave the io_context
    // something to wait for.
    void Run() override
    {
        Accept();
        ScheduleKeepAlive();
        io_.run();
    }

    // Posted, so that the acceptor and the timer are touched by the thread in Run. Before Run it
    // stays queued and ends Run soon after it starts. Answers not yet written are abandoned.
    void Stop() override
    {
        net::post(io_, [this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
            keepAlive_.cancel();
            io_.stop();
        });
    }

  private:
    void Accept()
    {
        acceptor_.async_accept(
            net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
                // Closing the acceptor ends the loop here; after other errors the server goes on
                // accepting.
                if (ec == net::error::operation_aborted) return;
                if (!ec) {
                    // Sessions count themselves when made, so with 64 counted the next client gets
                    // the 503.
                    bool refuse = hub_->connections >= kMaxConnections;
                    std::make_shared<Session>(std::move(socket), hub_, refuse)->Start();
                }
                Accept();
            });
    }

    void Broadcast(const StateSnapshot& snapshot)
    {
        hub_->LiveStreams();
        // Send may close a stream, but that leaves this vector untouched, so the loop can go on;
        // the dead entry goes at the next LiveStreams.
        for (const auto& weak : hub_->streams) {
            if (auto stream = weak.lock()) stream->Send(snapshot);
        }
    }

    void ScheduleKeepAlive()
    {
        keepAlive_.expires_after(kKeepAliveEvery);
        keepAlive_.async_wait([this](beast::error_code ec) {
            if (ec) return;
            // One text shared by the streams. It passes through Queue, so it counts toward a slow
            // reader's limit like an event.
            auto comment = std::make_shared<const std::string>(": keep-alive\n\n");
            hub_->LiveStreams();
            for (const auto& weak : hub_->streams) {
                if (auto stream = weak.lock()) stream->Queue(comment);
            }
            ScheduleKeepAlive();
        });
    }

    std::shared_ptr<Hub> hub_;  // destroyed after io_, whose handlers hold it
    net::io_context io_{1};
    // The acceptor and the timer are built on io_, so they must be declared after it and are
    // destroyed before it.
    tcp::acceptor acceptor_;
    net::steady_timer keepAlive_;
    unsigned short port_ = 0;
};

}  // namespace

std::unique_ptr<Server> Server::Create(const ServerSettings& settings, Watcher& watcher,
                                       std::string& error)
{
    auto server = std::make_unique<BeastServer>(watcher, settings.api);
    // The port is listening once this succeeds, but clients wait in the system's backlog until Run
    // accepts them.
    if (!server->Listen(settings.address, settings.port, error)) return nullptr;
    return server;
}

}  // namespace zentrel::web
