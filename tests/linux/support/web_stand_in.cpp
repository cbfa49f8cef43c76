/*
 * Runs a small HTTP server on a loopback port, with a single thread driving all of its socket
 * work. Each accepted connection gets a session that reads one request, which is counted and then
 * held back, answered once or kept open as an event stream. The calls that change what is served
 * post their work to that thread, so served state, held requests and open streams need no lock and
 * change in the order of the calls. The request and close counts are the exception: they sit under
 * a mutex, and each change wakes the waiting test.
 */
#include "support/web_stand_in.h"

#include <algorithm>
#include <array>
#include <deque>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>

namespace zentrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const char* const kStatePath = "/api/v1/state";
const char* const kEventsPath = "/api/v1/events";
const char* const kArtPath = "/api/v1/art";

// Content-Length tells the client where the body ends, since the server leaves the connection open
// after the answer.
std::string HttpAnswer(const std::string& status, const std::string& type, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The state must be a JSON object on a single line, because a line break would end the data field
// early. {"revision":7} gives "id: 7"; without a revision the id is 0.
std::string StateEvent(const std::string& state)
{
    const nlohmann::json document = nlohmann::json::parse(state);
    return "event: state\nid: " + std::to_string(document.value("revision", 0)) +
           "\ndata: " + state + "\n\n";
}

}  // namespace

// One connection: its socket and buffers live as long as a handler of it.
struct WebStandIn::Session {
    explicit Session(asio::io_context& io) : stream(io) {}

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    std::string path;
    // async_write does not copy its buffer, so the text must live here until the write has
    // completed.
    std::string answer;
    // A stream's events, the front one being written.
    std::deque<std::string> events;
    // Keeps a second async_write from starting on the stream before the first has completed, which
    // would mix their bytes.
    bool writing = false;
    std::array<char, 256> sink{};
};

// Port 0 lets the system choose a free port, so several servers can run side by side. The first
// accept is started before the thread exists and so cannot race with it.
WebStandIn::WebStandIn(const nlohmann::json& state)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), state_(state.dump())
{
    Accept();
    thread_ = std::thread([this] {
        // Without the guard, run() would return as soon as no operation was pending, and later
        // posts would never be run.
        auto work = asio::make_work_guard(io_);
        io_.run();
    });
}

WebStandIn::~WebStandIn()
{
    // stop() makes run() return without waiting for open connections; the join must come before
    // the members the handlers use are destroyed.
    io_.stop();
    thread_.join();
}

std::string WebStandIn::Url() const
{
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
}

void WebStandIn::Publish(const nlohmann::json& state)
{
    // The text is made on the caller's thread and owned by the handler, so the caller's document
    // may change at once.
    asio::post(io_, [this, text = state.dump()] {
        state_ = text;
        for (const auto& stream : streams_) {
            // push_back on a deque leaves references to its elements valid, so the front event can
            // be in the middle of a write here.
            stream->events.push_back(StateEvent(text));
            WriteEvents(stream);
        }
    });
}

void WebStandIn::SetPicture(const std::string& bytes)
{
    asio::post(io_, [this, bytes] { picture_ = bytes; });
}

void WebStandIn::Hold(const std::string& path)
{
    asio::post(io_, [this, path] { holding_.insert(path); });
}

void WebStandIn::Release(const std::string& path, const std::string& body)
{
    // The hold is lifted first, then every waiting request gets the same body. A held event stream
    // request is answered the same way, as a plain reply, and does not join streams_.
    asio::post(io_, [this, path, body] {
        holding_.erase(path);
        for (const auto& session : held_[path]) Answer(session, body);
        held_.erase(path);
    });
}

void WebStandIn::Accept()
{
    auto session = std::make_shared<Session>(io_);
    acceptor_.async_accept(session->stream.socket(), [this, session](beast::error_code error) {
        if (error) return;
        // One request is read per connection. The handler's shared_ptr keeps the session alive; if
        // the read fails, the last one goes and the socket closes.
        http::async_read(session->stream, session->buffer, session->request,
                         [this, session](beast::error_code error, std::size_t) {
                             if (!error) Serve(session);
                         });
        Accept();
    });
}

void WebStandIn::Serve(const std::shared_ptr<Session>& session)
{
    const std::string target(session->request.target());
    // The query is cut off, so "/api/v1/art?x=1" is counted, held and answered as "/api/v1/art".
    session->path = target.substr(0, target.find('?'));
    // Counted before the hold is looked at, so a test can wait for a request that is still
    // unanswered.
    Count(requests_, session->path);
    if (holding_.count(session->path)) {
        held_[session->path].push_back(session);
    } else if (session->path == kStatePath) {
        Answer(session, state_);
    } else if (session->path == kArtPath) {
        Answer(session, picture_);
    } else if (session->path == kEventsPath) {
        // The headers and the first event go out as one queue element, ahead of anything published
        // later. Queueing and joining streams_ happen in one handler, so no state can slip in
        // between.
        session->events.push_back(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n" +
            StateEvent(state_));
        streams_.push_back(session);
        WriteEvents(session);
    } else {
        session->answer = HttpAnswer("404 Not Found", "application/json",
                                     R"({"error":{"code":"not-found","message":"no such path"}})");
        // The handler does nothing but keep the session until the write ends; then the connection
        // closes, and it does not enter closed_.
        asio::async_write(session->stream, asio::buffer(session->answer),
                          [session](beast::error_code, std::size_t) {});
    }
}

void WebStandIn::Answer(const std::shared_ptr<Session>& session, const std::string& body)
{
    session->answer =
        HttpAnswer("200 OK", session->path == kArtPath ? "image/png" : "application/json", body);
    asio::async_write(session->stream, asio::buffer(session->answer),
                      [this, session](beast::error_code error, std::size_t) {
                          if (!error) AwaitClose(session);
                      });
}

// Reads on after the answer just to notice the client's end. Any read error counts as closed;
// bytes that still arrive are dropped and the wait goes on.
void WebStandIn::AwaitClose(const std::shared_ptr<Session>& session)
{
    session->stream.async_read_some(asio::buffer(session->sink),
                                    [this, session](beast::error_code error, std::size_t) {
                                        if (error) return Count(closed_, session->path);
                                        AwaitClose(session);
                                    });
}

void WebStandIn::WriteEvents(const std::shared_ptr<Session>& session)
{
    // Called both for a new event and after each completed write; whichever finds the stream idle
    // starts the next write.
    if (session->writing || session->events.empty()) return;
    session->writing = true;
    asio::async_write(session->stream, asio::buffer(session->events.front()),
                      [this, session](beast::error_code error, std::size_t) {
                          session->writing = false;
                          if (error) {
                              streams_.erase(std::remove(streams_.begin(), streams_.end(), session),
                                             streams_.end());
                              return;
                          }
                          // The event may go only now, as the write was reading from it until it
                          // completed.
                          session->events.pop_front();
                          WriteEvents(session);
                      });
}

void WebStandIn::Count(std::map<std::string, std::size_t>& counts, const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts[path];
    }
    changed_.notify_all();
}

// counts refers to requests_ or closed_ and is read only with the mutex held. The counts never go
// down, so "at least" also holds when more arrive than were asked for.
bool WebStandIn::WaitForCount(const std::map<std::string, std::size_t>& counts,
                              const std::string& path, std::size_t count,
                              std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const auto found = counts.find(path);
        return found != counts.end() && found->second >= count;
    });
}

bool WebStandIn::WaitForRequests(const std::string& path, std::size_t count,
                                 std::chrono::milliseconds timeout)
{
    return WaitForCount(requests_, path, count, timeout);
}

bool WebStandIn::WaitForClosed(const std::string& path, std::size_t count,
                               std::chrono::milliseconds timeout)
{
    return WaitForCount(closed_, path, count, timeout);
}

std::size_t WebStandIn::Requests(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
}

}  // namespace zentrel::test
