// The event stream of zentrel-web (text/event-stream): the body is read as
// it arrives with Beast's parser; the field lines are split here.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web_client.h"

namespace zentrel::mpris {

struct ServerSentEvent {
    std::string type = "message";
    std::string id;
    std::string data;  // the data lines joined with '\n'
};

// Splits the stream's text into events, however the text is cut into
// pieces. Comment lines (":...") and unknown fields are skipped.
class EventStreamParser {
  public:
    std::vector<ServerSentEvent> Feed(std::string_view text);

  private:
    void TakeLine(std::string_view line, std::vector<ServerSentEvent>& events);

    std::string partialLine_;
    ServerSentEvent current_;
    bool hasData_ = false;
};

// Keeps one event stream open and hands on each state event. When an open
// stream fails or ends it calls onLost once and, if the stream lasted
// more than a second, opens another at once;
// attempts that fail are repeated after a delay that doubles from 250 ms
// to 5 s, reset by each stream that opens.
class EventStream {
  public:
    struct Handlers {
        std::function<void(const ServerSentEvent&)> onEvent;
        std::function<void(const std::string& reason)> onLost;
        // The server refused us for good (the token): nothing to retry.
        std::function<void(const std::string& reason)> onRefused;
    };

    EventStream(boost::asio::io_context& io, const WebClient& client, Handlers handlers);
    ~EventStream();
    void Start();
    void Stop();

  private:
    struct Connection;
    void Open();
    void ReadHeader(const std::shared_ptr<Connection>& connection);
    void ReadBody(const std::shared_ptr<Connection>& connection);
    void Fail(const std::string& reason);

    boost::asio::io_context& io_;
    const WebClient& client_;
    Handlers handlers_;
    boost::asio::steady_timer retryTimer_;
    std::chrono::milliseconds retryDelay_;
    std::shared_ptr<Connection> connection_;
    bool connected_ = false;
    std::chrono::steady_clock::time_point openedAt_;
    bool stopped_ = false;
};

}  // namespace zentrel::mpris
