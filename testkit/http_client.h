// A small HTTP client for the tests of zentrel-web: whole requests with
// their replies, raw bytes for requests no client library would send, and
// an event-stream reader. Every call has a time limit, so that a server
// that stops answering fails a test rather than hanging it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpReply {
    bool received = false;  // a whole response came back
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string error;  // when !received

    std::string Header(const std::string& lowerCaseName) const;
};

struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string host;  // the Host header; empty: 127.0.0.1:PORT
};

HttpReply Http(unsigned short port, const HttpCall& call, unsigned timeoutMs = 10000);

// Shorthands for the common calls.
HttpReply Get(unsigned short port, const std::string& target);
HttpReply PutJson(unsigned short port, const std::string& target, const std::string& json);
HttpReply Post(unsigned short port, const std::string& target);

// Sends bytes as they are, one piece at a time with pauseMs between pieces,
// and returns all the server sent until it closed the connection (closed
// true) or timeoutMs passed.
std::string RawHttp(unsigned short port, const std::vector<std::string>& pieces, unsigned pauseMs,
                    unsigned timeoutMs, bool* closed = nullptr);

// An open TCP connection that sends nothing, to fill the server's
// connection slots.
class IdleConnection {
  public:
    IdleConnection();
    ~IdleConnection();
    bool Open(unsigned short port);
    // What the server sent and whether it closed, within timeoutMs.
    std::string ReadUntilClosed(unsigned timeoutMs, bool* closed);

  private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
};

struct ServerEvent {
    std::string event;
    std::string id;
    std::string data;
};

// GET /api/v1/events, read event by event.
class EventStreamReader {
  public:
    EventStreamReader();
    ~EventStreamReader();
    // Connects and reads the response's headers; false when the server
    // answered otherwise than 200 text/event-stream (status says what).
    // A receive buffer of receiveBuffer bytes (0: the system's) makes a
    // reader that falls behind soon.
    bool Open(unsigned short port, int* status = nullptr, int receiveBuffer = 0);
    // The next event (comments skipped), or none within timeoutMs.
    std::optional<ServerEvent> Next(unsigned timeoutMs);
    // True once the server has closed the stream.
    bool Closed() const
    {
        return closed_;
    }

  private:
    struct Socket;
    // Reads once, waiting until `until` at most; false when nothing more
    // can come.
    bool ReadMore(std::chrono::steady_clock::time_point until);

    std::unique_ptr<Socket> socket_;
    std::string pending_;
    bool closed_ = false;
};
