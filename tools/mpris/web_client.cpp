#include "web_client.h"

#include <fstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

namespace zentrel::mpris {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

WebAddress ParseWebUrl(const std::string& text)
{
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) throw std::invalid_argument("not a URL");
    const boost::urls::url_view& url = *parsed;
    if (url.scheme_id() != boost::urls::scheme::http) {
        throw std::invalid_argument("only http:// URLs are supported");
    }
    // A query or fragment would end up in front of the API path, which is appended to basePath as
    // plain text.
    if (url.has_userinfo() || url.has_query() || url.has_fragment()) {
        throw std::invalid_argument("give only the server's address and path");
    }
    // Boost.URL 1.81 lets "http://host:86x42/" through as port 86 and path
    // "x42/"; after an authority a path must start with '/'.
    if (!url.encoded_path().empty() && url.encoded_path().front() != '/') {
        throw std::invalid_argument("bad port");
    }
    WebAddress address;
    address.host = url.host_address();
    if (address.host.empty()) throw std::invalid_argument("no host");
    address.port = url.has_port() ? std::string(url.port()) : "80";
    if (url.has_port() && (url.port_number() == 0)) throw std::invalid_argument("bad port");
    // The path stays percent-encoded, because it goes into the request line as it is. An empty
    // path becomes "/" first, so that back() on the next line has a character to look at.
    address.basePath = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (address.basePath.back() != '/') address.basePath += '/';
    address.hostHeader = std::string(url.encoded_host_and_port());
    return address;
}

std::string ReadTokenFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read the token file " + path);
    std::string token;
    std::getline(file, token);
    // An empty file only sets the fail bit, not the bad bit, so it passes here and is reported as
    // empty below.
    if (file.bad()) throw std::runtime_error("cannot read the token file " + path);
    // getline leaves the '\r' of a Windows line end in place; it would otherwise become part of
    // the Authorization header.
    if (!token.empty() && token.back() == '\r') token.pop_back();
    if (token.empty()) throw std::runtime_error("the token file " + path + " is empty");
    return token;
}

std::string WebResponse::ErrorText() const
{
    // With exceptions off, a body that is not JSON gives a discarded value, which is no object, so
    // the status alone is returned. A 404 with {"error":{"message":"no art"}} reads "HTTP 404: no
    // art"; a 502 with an HTML page reads "HTTP 502".
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_object() && document.contains("error") && document["error"].is_object() &&
        document["error"].value("message", "") != "") {
        return "HTTP " + std::to_string(status) + ": " +
               document["error"]["message"].get<std::string>();
    }
    return "HTTP " + std::to_string(status);
}

WebClient::WebClient(WebAddress address, std::optional<std::string> token)
    : address_(std::move(address)), token_(std::move(token))
{
}

// A template because the event stream's request has an empty body and the others a string body,
// which makes them different types.
template <class Request>
void WebClient::AddCommonFields(Request& request) const
{
    request.set(http::field::host, address_.hostHeader);
    request.set(http::field::user_agent, "zentrel-mpris");
    if (token_) request.set(http::field::authorization, "Bearer " + *token_);
}

// Counts on the system clock, not a steady one, since another process has to compare the value
// with its own time. Parts of a millisecond are cut off.
std::string NotAfterValue(std::chrono::system_clock::time_point notAfter)
{
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(notAfter.time_since_epoch()).count());
}

http::request<http::string_body> WebClient::MakeRequest(
    http::verb method, const std::string& apiPath, const std::optional<nlohmann::json>& body,
    std::optional<std::chrono::system_clock::time_point> notAfter) const
{
    // basePath ends with '/', so apiPath must not start with one: "/web/" and "api/v1/state" make
    // "/web/api/v1/state". 11 is Beast's way to write HTTP/1.1.
    http::request<http::string_body> request{method, address_.basePath + apiPath, 11};
    AddCommonFields(request);
    if (notAfter) request.set("X-Zentrel-Not-After", NotAfterValue(*notAfter));
    // Each request has its own connection, so the server need not keep it open after the answer.
    request.set(http::field::connection, "close");
    if (body) {
        request.set(http::field::content_type, "application/json");
        request.body() = body->dump();
    }
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    request.prepare_payload();
    return request;
}

namespace {

// One asynchronous request: its socket, buffers and timer live as long as
// a handler of it is pending; done runs exactly once.
struct Exchange : std::enable_shared_from_this<Exchange> {
    Exchange(asio::io_context& io, http::request<http::string_body> request,
             std::function<void(WebClient::Outcome)> done)
        : resolver(io), stream(io), request(std::move(request)), done(std::move(done))
    {
    }

    // Every path of the exchange ends here. done is taken out and cleared before it is called, so
    // a second call returns at once, and the socket is closed by the time the caller's handler
    // runs.
    void Finish(WebClient::Outcome outcome)
    {
        if (!done) return;
        auto handler = std::move(done);
        done = nullptr;
        beast::error_code ignored;
        stream.socket().close(ignored);
        handler(std::move(outcome));
    }

    void Failed(beast::error_code error)
    {
        WebClient::Outcome outcome;
        outcome.timedOut = error == beast::error::timeout;
        outcome.error = outcome.timedOut ? "no answer in time" : error.message();
        Finish(std::move(outcome));
    }

    void Start(const std::string& host, const std::string& port, std::chrono::milliseconds timeout)
    {
        // Needs the object to be owned by a shared_ptr already, as AsyncSend sees to. Each handler
        // holds a copy of self, which keeps the exchange alive after AsyncSend has dropped its own
        // pointer.
        auto self = shared_from_this();
        stream.expires_after(timeout);
        // The resolver has no time limit of its own: the stream's deadline
        // covers every step, the look-up too.
        deadline = std::chrono::steady_clock::now() + timeout;
        resolver.async_resolve(
            host, port,
            [self](beast::error_code error, asio::ip::tcp::resolver::results_type endpoints) {
                if (error) return self->Failed(error);
                if (std::chrono::steady_clock::now() >= self->deadline)
                    return self->Failed(beast::error::timeout);
                // An absolute time, so the steps share one allowance: of 5000 ms, a look-up that
                // took 1200 leaves 3800 for connect, write and read together.
                self->stream.expires_at(self->deadline);
                self->stream.async_connect(endpoints, [self](beast::error_code error, auto&&) {
                    if (error) return self->Failed(error);
                    http::async_write(
                        self->stream, self->request, [self](beast::error_code error, std::size_t) {
                            if (error) return self->Failed(error);
                            http::async_read(
                                self->stream, self->buffer, self->response,
                                [self](beast::error_code error, std::size_t) {
                                    if (error) return self->Failed(error);
                                    WebClient::Outcome outcome;
                                    outcome.response = WebResponse{
                                        self->response.result_int(),
                                        std::move(self->response.body()),
                                        std::string(self->response[http::field::content_type])};
                                    self->Finish(std::move(outcome));
                                });
                        });
                });
            });
    }

    asio::ip::tcp::resolver resolver;
    beast::tcp_stream stream;
    // The write and the read work on these members by reference, so they must stay in place until
    // their handlers have run.
    http::request<http::string_body> request;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(WebClient::Outcome)> done;
};

}  // namespace

void WebClient::AsyncSend(asio::io_context& io, http::verb method, const std::string& apiPath,
                          const std::optional<nlohmann::json>& body, int timeoutMs,
                          std::function<void(Outcome)> done,
                          std::optional<std::chrono::system_clock::time_point> notAfter) const
{
    // The exchange owns its request and handler, and its handlers do not refer back to this
    // client. Nothing is reported from inside this call: done runs later, from io.
    auto exchange = std::make_shared<Exchange>(io, MakeRequest(method, apiPath, body, notAfter),
                                               std::move(done));
    exchange->Start(address_.host, address_.port, std::chrono::milliseconds(timeoutMs));
}

WebResponse WebClient::Send(http::verb method, const std::string& apiPath,
                            const std::optional<nlohmann::json>& body, int timeoutMs) const
{
    http::request<http::string_body> request = MakeRequest(method, apiPath, body);

    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code error;
    asio::ip::tcp::resolver resolver(io);
    stream.expires_after(std::chrono::milliseconds(timeoutMs));
    // Asynchronous calls only for the time limit: the steps run one after
    // another on this thread.
    resolver.async_resolve(
        address_.host, address_.port,
        [&](beast::error_code resolved, asio::ip::tcp::resolver::results_type endpoints) {
            if (resolved) {
                error = resolved;
                return;
            }
            stream.async_connect(endpoints, [&](beast::error_code connected, auto&&) {
                if (connected) {
                    error = connected;
                    return;
                }
                http::async_write(stream, request, [&](beast::error_code written, std::size_t) {
                    if (written) {
                        error = written;
                        return;
                    }
                    http::async_read(stream, buffer, response,
                                     [&](beast::error_code read, std::size_t) { error = read; });
                });
            });
        });
    // Returns when no handler is pending. A failed step stores its error and starts nothing
    // further, so the chain ends there; the handlers may capture locals by reference because they
    // all run within this call.
    io.run();
    // Running out of time arrives here as an error too, so callers of Send see it as Unreachable,
    // told apart only by its text.
    if (error) throw Unreachable(error.message());
    return WebResponse{response.result_int(), std::move(response.body()),
                       std::string(response[http::field::content_type])};
}

// Unlike MakeRequest it does not ask for the connection to be closed, as the answer is a stream
// that goes on.
http::request<http::empty_body> WebClient::EventStreamRequest() const
{
    http::request<http::empty_body> request{http::verb::get, address_.basePath + "api/v1/events",
                                            11};
    AddCommonFields(request);
    request.set(http::field::accept, "text/event-stream");
    return request;
}

}  // namespace zentrel::mpris
