// One connection from accept to close: reads a request, has it handled,
// answers, and reads the next while the client keeps the connection; an
// event-stream request hands the connection to an EventStream. Internal to
// http/.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tools/web/http/http_message.h"
#include "tools/web/http/hub.h"
#include "tools/web/http/slot.h"

namespace zentrel::web::transport {

// A refused connection (no slot) holds none and only says so: 503 busy,
// then the end.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<Hub> hub,
            std::unique_ptr<Slot> slot);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start();

  private:
    void ReadRequest();
    void Deadline(std::chrono::steady_clock::duration limit);
    void CancelDeadline();
    bool Failed(boost::beast::error_code ec);
    void OnHead(boost::beast::error_code ec);
    void ReadBody();
    template <typename MakeResponse>
    auto AnswerLater(MakeResponse makeResponse);
    void OnRequest();
    // The request, once the source's state is fresh.
    void Handle();
    void StartEvents(const HttpResponse& headers);
    void Write(HttpResponse response);
    void WriteFinal(const HttpResponse& response);
    void Finish();
    void Drain();
    void Close();

    boost::beast::tcp_stream stream_;
    boost::asio::steady_timer deadline_;  // the request's head, then its body
    std::shared_ptr<Hub> hub_;
    // None once an event stream has taken it over.
    std::unique_ptr<Slot> slot_;
    // Counted among the busy answers in flight until this ends: not "no
    // slot", which an event stream's session is too once the stream has
    // its slot.
    const bool refused_;
    bool fromLoopback_ = false;
    bool closed_ = false;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    BeastResponse response_;
    std::shared_ptr<const void> hold_;  // the response_'s share of a budget
    HttpRequest request_;
    bool keepAlive_ = false;
    bool head_ = false;
    // What the request asked of the answer's form.
    bool acceptsGzip_ = false;
    std::optional<std::string> ifNoneMatch_;
    unsigned version_ = 11;
    char drainBuffer_[1024];
};

}  // namespace zentrel::web::transport
