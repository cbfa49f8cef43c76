// The client side of zentrel-web's event stream (text/event-stream): the
// body is read as it arrives with Beast's parser; the field lines are split
// here. (zentrel-web's own EventStream is the server side of it.)
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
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

// A line, or an event's data, longer than the parser takes: the stream
// is not zentrel-web's, or it is broken.
struct EventTooLong : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Splits the stream's text into events, however the text is cut into
// pieces. Comment lines (":...") and unknown fields are skipped. A state
// event is a few KiB: a line or an event's data beyond `longest` throws
// EventTooLong, so that a stream without line breaks cannot take the
// program's memory.
class EventStreamParser {
  public:
    static constexpr std::size_t kLongestEvent = 256 * 1024;
    explicit EventStreamParser(std::size_t longest = kLongestEvent) : longest_(longest) {}

    std::vector<ServerSentEvent> Feed(std::string_view text);

  private:
    void TakeLine(std::string_view line, std::vector<ServerSentEvent>& events);

    std::size_t longest_;
    std::string partialLine_;
    ServerSentEvent current_;
    bool hasData_ = false;
};

// The reader's limits; the tests run short ones.
struct EventStreamReaderSettings {
    std::chrono::milliseconds firstRetryDelay{250};
    std::chrono::milliseconds longestRetryDelay{5000};
    // The server sends a comment every 15 s: a stream silent for longer
    // than two of those has gone.
    std::chrono::milliseconds silenceLimit{40000};
    std::size_t longestEvent = EventStreamParser::kLongestEvent;
};

// Keeps one event stream open and hands on each event. When an open
// stream fails or ends it calls onLost once and, if the stream lasted
// more than a second, opens another at once; attempts that fail are
// repeated after a delay that doubles from firstRetryDelay to
// longestRetryDelay, reset by each stream that opens and by
// ServerAnswered().
class EventStreamReader {
  public:
    struct Handlers {
        std::function<void(const ServerSentEvent&)> onEvent;
        std::function<void(const std::string& reason)> onLost;
        // The server refused us for good (the token): nothing to retry.
        std::function<void(const std::string& reason)> onRefused;
        // A stream opened; its first event is the whole state, from a
        // server that may have restarted meanwhile.
        std::function<void()> onOpened = nullptr;
    };

    using Settings = EventStreamReaderSettings;

    EventStreamReader(boost::asio::io_context& io, const WebClient& client, Handlers handlers,
                      Settings settings = {});
    ~EventStreamReader();
    EventStreamReader(const EventStreamReader&) = delete;
    EventStreamReader& operator=(const EventStreamReader&) = delete;

    void Start();
    void Stop();

    // zentrel-web answered another request (a state read): it is back, so
    // a stream that waits for its next attempt is tried at once, and the
    // delay starts over.
    void ServerAnswered();

    // Between a failed attempt and the next one.
    bool WaitingToRetry() const
    {
        return waitingToRetry_;
    }

  private:
    struct Connection;
    void Open();
    void ReadHeader(const std::shared_ptr<Connection>& connection);
    void ReadBody(const std::shared_ptr<Connection>& connection);
    void Fail(const std::string& reason);
    void RetryAfter(std::chrono::milliseconds delay);
    void CloseConnection();

    boost::asio::io_context& io_;
    const WebClient& client_;
    Handlers handlers_;
    const Settings settings_;
    boost::asio::steady_timer retryTimer_;
    bool waitingToRetry_ = false;
    std::chrono::milliseconds retryDelay_;
    std::shared_ptr<Connection> connection_;
    bool connected_ = false;
    std::chrono::steady_clock::time_point openedAt_;
    bool stopped_ = false;
};

}  // namespace zentrel::mpris
