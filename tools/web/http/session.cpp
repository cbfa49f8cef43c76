#include "tools/web/http/session.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <string>

#include "tools/web/api/art_reader.h"
#include "tools/web/http/compression.h"
#include "tools/web/http/event_stream.h"

namespace zentrel::web::transport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// "4 KiB" for the error texts, as docs/web.md says the limits.
std::string Size(std::uint64_t bytes)
{
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB"
                             : std::to_string(bytes) + " bytes";
}

}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<Hub> hub, std::unique_ptr<Slot> slot)
    : stream_(std::move(socket)),
      deadline_(stream_.get_executor()),
      hub_(std::move(hub)),
      slot_(std::move(slot)),
      refused_(!slot_)
{
    beast::error_code peerError;
    auto peer = stream_.socket().remote_endpoint(peerError);
    fromLoopback_ = !peerError && IsLoopback(peer.address());
    if (refused_) ++hub_->refusing;
}

Session::~Session()
{
    if (refused_) --hub_->refusing;
}

void Session::Start()
{
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    if (refused_) {
        return WriteFinal(ErrorResponse(503, "busy", "too many connections; try again later"));
    }
    ReadRequest();
}

void Session::ReadRequest()
{
    acceptsGzip_ = false;
    ifNoneMatch_.reset();
    parser_.emplace();
    parser_->header_limit(hub_->limits.headerBytes);
    parser_->body_limit(hub_->limits.bodyBytes);
    Deadline(hub_->limits.headTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
}

// One timer for a whole head (or body), however many reads it takes: a
// client that drips bytes costs a read per byte and no more. It holds the
// session weakly; the pending read keeps it.
void Session::Deadline(std::chrono::steady_clock::duration limit)
{
    stream_.expires_never();
    deadline_.expires_after(limit);
    deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        std::shared_ptr<Session> self = weak.lock();
        if (ec || !self) return;
        // NOTE: a read that completes in the same turn as the deadline may
        // have run first and cancelled it, too late to stop this handler:
        // only a deadline still due closes.
        if (self->deadline_.expiry() <= std::chrono::steady_clock::now()) self->Close();
    });
}

// A deadline that is never due, so that a handler already on its way does
// nothing.
void Session::CancelDeadline()
{
    deadline_.expires_at(std::chrono::steady_clock::time_point::max());
}

// Whether a read that failed leaves anything to answer. A read that
// completed after its deadline closed the connection failed too: what it
// read is never carried out.
bool Session::Failed(beast::error_code ec)
{
    if (!ec && !closed_) return false;
    if (closed_) return true;
    CancelDeadline();
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
        bool body = ec == http::error::body_limit;
        WriteFinal(ErrorResponse(413, "too-large",
                                 body ? "the body is over " + Size(hub_->limits.bodyBytes)
                                      : "the headers are over " + Size(hub_->limits.headerBytes)));
    } else if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
               ec == net::error::operation_aborted || ec == net::error::connection_reset ||
               ec == net::error::eof || !parser_->got_some()) {
        // Gone, too slow, or half a request and the client gone: nothing to
        // answer.
        Close();
    } else {
        WriteFinal(ErrorResponse(400, "bad-request", "malformed HTTP request"));
    }
    return true;
}

void Session::OnHead(beast::error_code ec)
{
    if (Failed(ec)) return;
    CancelDeadline();
    if (std::optional<HttpResponse> refusal = HeadRefusal(parser_->get())) {
        return WriteFinal(*refusal);
    }
    if (parser_->is_done()) return OnRequest();
    if (!WantsContinue(parser_->get())) return ReadBody();
    stream_.expires_after(hub_->limits.writeTimeout);
    net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (ec) return self->Close();
                         self->ReadBody();
                     });
}

void Session::ReadBody()
{
    Deadline(hub_->limits.bodyTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (self->Failed(ec)) return;
                         self->OnRequest();
                     });
}

// The callback the source calls on its own thread, perhaps after the server
// is gone: the mailbox brings the answer here, or drops it. The hub keeps
// this session meanwhile; the callback only knows it weakly.
template <typename MakeResponse>
auto Session::AnswerLater(MakeResponse makeResponse)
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

void Session::OnRequest()
{
    CancelDeadline();
    const BeastRequest& message = parser_->get();
    request_ = FromBeast(message, fromLoopback_);
    acceptsGzip_ = AcceptsGzip(request_.Header("accept-encoding"));
    ifNoneMatch_.reset();
    for (auto& header : request_.headers) {
        if (header.first != "if-none-match") continue;
        // The handler knows the plain form's tags; this layer the gzip form's.
        ifNoneMatch_ = header.second;
        header.second = WithPlainEntityTags(header.second);
    }
    keepAlive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    version_ = message.version();

    // After a quiet spell the source reads the player again first; the
    // mailbox brings the request back here, or drops it with the server.
    bool fresh = hub_->source.Attend(
        [weak = std::weak_ptr<Session>(shared_from_this()), mailbox = hub_->mailbox] {
            mailbox->Post([weak] {
                std::shared_ptr<Session> self = weak.lock();
                if (!self) return;
                self->hub_->awaiting.erase(self);
                self->Handle();
            });
        });
    if (fresh) return Handle();
    hub_->awaiting.insert(shared_from_this());
}

void Session::Handle()
{
    std::shared_ptr<const StateSnapshot> snapshot = hub_->source.Latest();
    Outcome outcome = HandleRequest(request_, hub_->settings, *snapshot);
    switch (outcome.action) {
        case Action::Respond:
            return Write(outcome.response);
        case Action::RunCommand:
            return hub_->source.Submit(outcome.command,
                                       AnswerLater([prepared = outcome.response](CommandStatus s) {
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

void Session::StartEvents(const HttpResponse& headers)
{
    if (hub_->LiveStreams() >= hub_->limits.maxEventStreams) {
        return WriteFinal(ErrorResponse(503, "busy", "too many event streams"));
    }
    // The connection and its slot now belong to the stream; this session
    // ends.
    auto stream = std::make_shared<EventStream>(std::move(stream_), hub_, std::move(slot_));
    hub_->streams.push_back(stream);
    stream->Start(headers, *hub_->source.Latest());
}

void Session::Write(HttpResponse response)
{
    EncodeForClient(response, acceptsGzip_, hub_->limits.compressFromBytes,
                    ifNoneMatch_ ? &*ifNoneMatch_ : nullptr);
    response_ = ToBeast(response, head_, keepAlive_, version_);
    hold_ = std::move(response.hold);
    response.body.clear();
    stream_.expires_after(hub_->limits.writeTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                          // A picture's body counts against its budget until
                          // it is written.
                          self->response_ = BeastResponse();
                          self->hold_.reset();
                          if (ec) return self->Close();
                          if (!self->keepAlive_) return self->Finish();
                          self->ReadRequest();
                      });
}

// The answer, then the end of the connection.
void Session::WriteFinal(const HttpResponse& response)
{
    keepAlive_ = false;
    Write(response);
}

// Half-closes, and reads what the client still sends until it closes too,
// so that the answer is not lost to a reset. What it sends is never read as
// a request.
void Session::Finish()
{
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(hub_->limits.drainTimeout);
    Drain();
}

void Session::Drain()
{
    stream_.async_read_some(net::buffer(drainBuffer_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                                if (ec) return self->Close();
                                self->Drain();
                            });
}

void Session::Close()
{
    closed_ = true;
    CancelDeadline();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
}

}  // namespace zentrel::web::transport
