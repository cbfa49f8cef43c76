#include "tools/web/http/server.h"

#include "tools/web/api/art_reader.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "tools/web/http/http_message.h"
#include "tools/web/http/loopback_address.h"
#include "tools/web/state/state_source.h"
#include "tools/web/api/token_digest.h"

namespace zentrel::web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The limits, stated where the streams are made (docs/web.md lists them).
// Idle sockets cost little: hundreds of slots, so that slow clients cannot
// take them all, and a cap per address beyond loopback, so that one device
// cannot either.
const size_t kMaxConnections = 512;
const size_t kMaxConnectionsPerAddress = 32;  // loopback excepted
const size_t kMaxRefusing = 64;               // busy answers in flight; more are closed at once
const size_t kMaxEventStreams = 32;
const std::uint32_t kHeaderLimit = 8 * 1024;
const std::uint64_t kBodyLimit = 4 * 1024;
const auto kHeadTimeout = 5s;        // a whole request head, from the wait for it on
const auto kBodyTimeout = 5s;        // ... then its body
const auto kWriteTimeout = 10s;      // a client that reads nothing is dropped
const auto kDrainTimeout = 2s;       // reading what a closing client still sends
const auto kAcceptRetry = 100ms;     // after a failed accept (no descriptors left)
const auto kKeepAliveEvery = 15s;    // a comment line on every event stream
const size_t kMaxQueuedEvents = 16;  // an event-stream reader further behind is dropped
const int kEventSendBuffer = 16 * 1024;
const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

class EventStream;
class Session;

// Where the source's thread hands work to the server's thread. Once the
// server is gone what still arrives is dropped, so that a late callback of
// the source never posts to an io_context that no longer exists.
class Mailbox {
  public:
    explicit Mailbox(net::io_context& io) : io_(&io) {}

    template <typename Work>
    void Post(Work work)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (io_ != nullptr) net::post(*io_, std::move(work));
    }

    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        io_ = nullptr;
    }

  private:
    std::mutex mutex_;
    net::io_context* io_;
};

// What every connection shares with the server; the connections hold it, so
// it outlives the last of them. Touched on the server's thread only.
struct Hub {
    Hub(StateSource& source, ApiSettings settings, std::shared_ptr<Mailbox> mailbox)
        : source(source), settings(std::move(settings)), mailbox(std::move(mailbox))
    {
    }

    StateSource& source;
    const ApiSettings settings;
    const std::shared_ptr<Mailbox> mailbox;
    size_t connections = 0;
    size_t refusing = 0;
    std::map<net::ip::address, size_t> perAddress;  // beyond loopback
    std::vector<std::weak_ptr<EventStream>> streams;
    // Sessions whose command or playlist read the source has: the source's
    // callbacks hold them only weakly, so that none ends on the source's
    // thread, perhaps after the server's io_context.
    std::set<std::shared_ptr<Session>> awaiting;

    size_t LiveStreams()
    {
        streams.erase(
            std::remove_if(streams.begin(), streams.end(),
                           [](const std::weak_ptr<EventStream>& s) { return s.expired(); }),
            streams.end());
        return streams.size();
    }
};

// One of the connection slots, held by whoever owns the connection (a
// session, then its event stream) and given back when that owner ends.
class Slot {
  public:
    Slot(std::shared_ptr<Hub> hub, net::ip::address address)
        : hub_(std::move(hub)), address_(address), counted_(!IsLoopback(address))
    {
        ++hub_->connections;
        if (counted_) ++hub_->perAddress[address_];
    }
    ~Slot()
    {
        --hub_->connections;
        if (counted_ && --hub_->perAddress[address_] == 0) hub_->perAddress.erase(address_);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // No slot is free for a client at this address.
    static bool Full(Hub& hub, const net::ip::address& address)
    {
        if (hub.connections >= kMaxConnections) return true;
        if (IsLoopback(address)) return false;
        auto found = hub.perAddress.find(address);
        return found != hub.perAddress.end() && found->second >= kMaxConnectionsPerAddress;
    }

  private:
    std::shared_ptr<Hub> hub_;
    net::ip::address address_;
    bool counted_;
};

// One event-stream client: a queue of texts written in order, never more
// than kMaxQueuedEvents behind. The front of the queue is the text being
// written: only the write's completion handler removes it, so nothing a
// write refers to is freed under it, whoever closes the stream meanwhile.
class EventStream : public std::enable_shared_from_this<EventStream> {
  public:
    EventStream(beast::tcp_stream stream, std::shared_ptr<Hub> hub, std::unique_ptr<Slot> slot)
        : stream_(std::move(stream)), hub_(std::move(hub)), slot_(std::move(slot))
    {
    }

    void Start(const HttpResponse& headers, const StateSnapshot& first)
    {
        beast::error_code ignored;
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
        Queue(std::make_shared<const std::string>(head.str()));
        Send(first);
    }

    void Send(const StateSnapshot& snapshot)
    {
        if (snapshot.revision <= lastRevision_) return;
        lastRevision_ = snapshot.revision;
        Queue(std::make_shared<const std::string>(StateEvent(snapshot)));
    }

    void Queue(std::shared_ptr<const std::string> text)
    {
        if (closed_) return;
        if (queue_.size() >= kMaxQueuedEvents) return Close();
        queue_.push_back(std::move(text));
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
        queue_.pop_front();
        if (ec || closed_) return Close();
        stream_.expires_never();
        if (!queue_.empty()) WriteNext();
    }

    // A client says nothing on an event stream: any read that ends means it
    // has gone.
    void WatchForClose()
    {
        stream_.async_read_some(net::buffer(readBuffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec) return self->Close();
                                    self->WatchForClose();
                                });
    }

    // Ends the connection; the pending operations end with it, and their
    // handlers, which hold this stream, free it and its queue last.
    void Close()
    {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Hub> hub_;
    std::unique_ptr<Slot> slot_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::uint64_t lastRevision_ = 0;
    bool closed_ = false;
    char readBuffer_[256];
};

// One connection: reads a request, answers it, and reads the next while the
// client keeps the connection. A refused one (no slot) holds none and only
// says so.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::shared_ptr<Hub> hub, std::unique_ptr<Slot> slot)
        : stream_(std::move(socket)),
          deadline_(stream_.get_executor()),
          hub_(std::move(hub)),
          slot_(std::move(slot))
    {
        beast::error_code peerError;
        auto peer = stream_.socket().remote_endpoint(peerError);
        fromLoopback_ = !peerError && IsLoopback(peer.address());
        if (!slot_) ++hub_->refusing;
    }
    ~Session()
    {
        if (!slot_) --hub_->refusing;
    }

    void Start()
    {
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        if (!slot_) {
            return WriteFinal(ErrorResponse(503, "busy", "too many connections; try again later"));
        }
        ReadRequest();
    }

  private:
    void ReadRequest()
    {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        Deadline(kHeadTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
    }

    // One timer for a whole head (or body), however many reads it takes:
    // a client that drips bytes costs a read per byte and no more. It holds
    // the session weakly; the pending read keeps it.
    void Deadline(std::chrono::steady_clock::duration limit)
    {
        stream_.expires_never();
        deadline_.expires_after(limit);
        deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->Close();
        });
    }

    // Whether a read that failed leaves anything to answer.
    bool Failed(beast::error_code ec)
    {
        if (!ec) return false;
        deadline_.cancel();
        if (ec == http::error::header_limit || ec == http::error::body_limit) {
            WriteFinal(ErrorResponse(413, "too-large",
                                     ec == http::error::body_limit ? "the body is over 4 KiB"
                                                                   : "the headers are over 8 KiB"));
        } else if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                   ec == net::error::operation_aborted || ec == net::error::connection_reset ||
                   ec == net::error::eof || !parser_->got_some()) {
            // Gone, too slow, or half a request and the client gone: nothing
            // to answer.
            Close();
        } else {
            WriteFinal(ErrorResponse(400, "bad-request", "malformed HTTP request"));
        }
        return true;
    }

    void OnHead(beast::error_code ec)
    {
        if (Failed(ec)) return;
        deadline_.cancel();
        if (std::optional<HttpResponse> refusal = HeadRefusal(parser_->get())) {
            return WriteFinal(*refusal);
        }
        if (parser_->is_done()) return OnRequest();
        if (!WantsContinue(parser_->get())) return ReadBody();
        stream_.expires_after(kWriteTimeout);
        net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->Close();
                             self->ReadBody();
                         });
    }

    void ReadBody()
    {
        Deadline(kBodyTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (self->Failed(ec)) return;
                             self->OnRequest();
                         });
    }

    // The callback the source calls on its own thread, perhaps after the
    // server is gone: the mailbox brings the answer here, or drops it. The
    // hub keeps this session meanwhile; the callback only knows it weakly.
    template <typename MakeResponse>
    auto AnswerLater(MakeResponse makeResponse)
    {
        hub_->awaiting.insert(shared_from_this());
        return [weak = std::weak_ptr<Session>(shared_from_this()), mailbox = hub_->mailbox,
                makeResponse](const auto& result) {
            mailbox->Post([weak, response = makeResponse(result)] {
                std::shared_ptr<Session> self = weak.lock();
                if (!self) return;
                self->hub_->awaiting.erase(self);
                self->Write(response);
            });
        };
    }

    void OnRequest()
    {
        deadline_.cancel();
        const BeastRequest& message = parser_->get();
        HttpRequest request = FromBeast(message, fromLoopback_);
        keepAlive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;
        version_ = message.version();

        std::shared_ptr<const StateSnapshot> snapshot = hub_->source.Latest();
        Outcome outcome = HandleRequest(request, hub_->settings, *snapshot);
        switch (outcome.action) {
            case Action::Respond:
                return Write(outcome.response);
            case Action::RunCommand:
                return hub_->source.Submit(
                    outcome.command, AnswerLater([prepared = outcome.response](CommandStatus s) {
                        return CommandResponse(s, prepared);
                    }));
            case Action::ReadPlaylist:
                return hub_->source.ReadPlaylist(
                    outcome.offset, outcome.limit,
                    AnswerLater([prepared = outcome.response](const PlaylistPage& page) {
                        return PlaylistResponse(page, prepared);
                    }));
            case Action::ReadArt:
                if (hub_->settings.art == nullptr) {
                    return Write(ErrorResponse(404, "not-found", "no pictures are served here"));
                }
                return hub_->settings.art->Read(
                    outcome.art, outcome.response,
                    AnswerLater([](const HttpResponse& response) { return response; }));
            case Action::StartEvents:
                return StartEvents(outcome.response);
        }
    }

    void StartEvents(const HttpResponse& headers)
    {
        if (hub_->LiveStreams() >= kMaxEventStreams) {
            return WriteFinal(ErrorResponse(503, "busy", "too many event streams"));
        }
        // The connection and its slot now belong to the stream; this
        // session ends.
        auto stream = std::make_shared<EventStream>(std::move(stream_), hub_, std::move(slot_));
        hub_->streams.push_back(stream);
        stream->Start(headers, *hub_->source.Latest());
    }

    void Write(const HttpResponse& response)
    {
        response_ = ToBeast(response, head_, keepAlive_, version_);
        hold_ = response.hold;
        stream_.expires_after(kWriteTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              // A picture's body counts until written.
                              self->response_ = BeastResponse();
                              self->hold_.reset();
                              if (ec) return self->Close();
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
    // too, so that the answer is not lost to a reset. What it sends is
    // never read as a request.
    void Finish()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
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
        deadline_.cancel();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    net::steady_timer deadline_;  // the request's head, then its body
    std::shared_ptr<Hub> hub_;
    std::unique_ptr<Slot> slot_;  // none: refused
    bool fromLoopback_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    BeastResponse response_;
    std::shared_ptr<const void> hold_;  // the response_'s share of a budget
    bool keepAlive_ = false;
    bool head_ = false;
    unsigned version_ = 11;
    char drainBuffer_[1024];
};

bool OutOfResources(const beast::error_code& ec)
{
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory;
}

class BeastServer : public Server {
  public:
    BeastServer(StateSource& source, const ApiSettings& settings)
        : source_(source),
          mailbox_(std::make_shared<Mailbox>(io_)),
          settings_(settings),
          acceptor_(io_),
          acceptRetry_(io_),
          keepAlive_(io_)
    {
    }

    ~BeastServer() override
    {
        // Once this returns the source calls the listener no more; then the
        // mailbox drops what the source's callbacks still bring, and the
        // connections end with io_.
        source_.SetChangeListener(nullptr);
        mailbox_->Close();
        // Their sockets close while io_ still exists.
        if (hub_) hub_->awaiting.clear();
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
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            std::string where = ip.is_v6() ? "[" + address + "]" : address;
            error = "cannot listen on " + where + ":" + std::to_string(port) + ": " +
                    (ec == net::error::address_in_use ? std::string("the port is in use")
                                                      : ec.message());
            return false;
        }
        port_ = acceptor_.local_endpoint().port();
        // The cookie is this port's: another program on another port of
        // the same host cannot replace it, nor use it there.
        if (settings_.tokenRequired) {
            settings_.tokenCookieName = TokenCookieName(port_);
            settings_.tokenCookieValue = TokenCookieValue(settings_.token, port_);
            if (settings_.tokenCookieValue.empty()) {
                error = "the system's crypto cannot make the token cookie";
                return false;
            }
        }
        hub_ = std::make_shared<Hub>(source_, settings_, mailbox_);
        // New states reach the streams on the server's thread.
        source_.SetChangeListener(
            [mailbox = mailbox_, this](std::shared_ptr<const StateSnapshot> snapshot) {
                mailbox->Post([this, snapshot] { Broadcast(*snapshot); });
            });
        return true;
    }

    unsigned short Port() const override
    {
        return port_;
    }

    void Run() override
    {
        Accept();
        ScheduleKeepAlive();
        io_.run();
    }

    void Stop() override
    {
        mailbox_->Post([this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
            acceptRetry_.cancel();
            keepAlive_.cancel();
            io_.stop();
        });
    }

  private:
    void Accept()
    {
        acceptor_.async_accept(
            net::make_strand(io_),
            [this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
    }

    void OnAccept(beast::error_code ec, tcp::socket socket)
    {
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec && OutOfResources(ec)) {
            // Out of descriptors or memory: try again a little later
            // rather than spin.
            acceptRetry_.expires_after(kAcceptRetry);
            acceptRetry_.async_wait([this](beast::error_code ec) {
                if (!ec) Accept();
            });
            return;
        }
        // Any other failure is a client that left before it was accepted
        // (Windows reports its reset here): the next one at once.
        if (!ec) Admit(std::move(socket));
        Accept();
    }

    void Admit(tcp::socket socket)
    {
        beast::error_code peerError;
        auto peer = socket.remote_endpoint(peerError);
        if (peerError) return;  // gone already
        if (!Slot::Full(*hub_, peer.address())) {
            auto slot = std::make_unique<Slot>(hub_, peer.address());
            std::make_shared<Session>(std::move(socket), hub_, std::move(slot))->Start();
        } else if (hub_->refusing < kMaxRefusing) {
            std::make_shared<Session>(std::move(socket), hub_, nullptr)->Start();
        }
        // Else the socket closes here: a flood gets no answers.
    }

    void Broadcast(const StateSnapshot& snapshot)
    {
        hub_->LiveStreams();
        for (const auto& weak : hub_->streams) {
            if (auto stream = weak.lock()) stream->Send(snapshot);
        }
    }

    void ScheduleKeepAlive()
    {
        keepAlive_.expires_after(kKeepAliveEvery);
        keepAlive_.async_wait([this](beast::error_code ec) {
            if (ec) return;
            auto comment = std::make_shared<const std::string>(": keep-alive\n\n");
            hub_->LiveStreams();
            for (const auto& weak : hub_->streams) {
                if (auto stream = weak.lock()) stream->Queue(comment);
            }
            ScheduleKeepAlive();
        });
    }

    StateSource& source_;
    std::shared_ptr<Hub> hub_;  // destroyed after io_, whose handlers hold it
    net::io_context io_{1};
    std::shared_ptr<Mailbox> mailbox_;
    ApiSettings settings_;
    tcp::acceptor acceptor_;
    net::steady_timer acceptRetry_;
    net::steady_timer keepAlive_;
    unsigned short port_ = 0;
};

}  // namespace

std::unique_ptr<Server> Server::Create(const ServerSettings& settings, StateSource& source,
                                       std::string& error)
{
    auto server = std::make_unique<BeastServer>(source, settings.api);
    if (!server->Listen(settings.address, settings.port, error)) return nullptr;
    return server;
}

}  // namespace zentrel::web
