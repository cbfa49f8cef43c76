// What a careless or hostile client does to zentrel-web, as plain functions
// of a port: the same scenarios run against the sanitizer builds (the
// server in the test's own process) and, shorter, against the real program
// under Wine. None of them measures time: each says what was answered.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace web_stress {

// One raw TCP client with bounded waits, for the scenarios and the tests.
class Client {
  public:
    Client();
    ~Client();
    // receiveBuffer > 0 makes a reader that falls behind soon; address is
    // the server's (an IPv4 literal).
    bool Connect(unsigned short port, int receiveBuffer = 0,
                 const std::string& address = "127.0.0.1");
    bool Send(const std::string& bytes);
    // Reads until text holds pattern (true), the peer closes or timeout
    // passes (false). Everything read is kept in Received().
    bool ReadUntil(const std::string& pattern, std::chrono::milliseconds timeout);
    // Reads until the peer closes (true) or timeout passes (false).
    bool ReadUntilClosed(std::chrono::milliseconds timeout);
    void ShutdownSend();
    // Closes with a reset: the server's next write fails at once.
    void Abort();
    void Close();
    const std::string& Received() const
    {
        return received_;
    }

  private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
    std::string received_;
};

std::string Request(const std::string& method, const std::string& target, unsigned short port,
                    const std::string& extraHeaders = "", const std::string& body = "");

// The status of one GET on a connection of its own; 0 when no answer came
// within the bound (received, if given, says what came instead).
int GetStatus(unsigned short port, const std::string& target = "/api/v1/state",
              std::string* received = nullptr);

// What a browser makes of a gzip body; a text in parentheses when the bytes
// are not gzip.
std::string Gunzip(const std::string& bytes);

// How an event-stream client leaves.
enum class Leave {
    AtOnce,        // closes right after sending the request
    HalfClosed,    // shuts its sending side and goes
    AfterHeaders,  // reads the response's head, then closes
    AfterAnEvent,  // reads the first event, then resets
};

// count streams opened and left as said, burst at a time in parallel.
void StreamsLeaving(unsigned short port, int count, int burst, Leave how);

// Readers with a small receive buffer that stop reading, so that the
// server's write is pending, and then reset; meanwhile change() is called
// (it makes the state change; false: the server did not answer, and the
// scenario ends).
void StreamsLeavingMidWrite(unsigned short port, int count, bool (*change)(unsigned short));

// count connections, each opened and dropped at once (alternately closed
// and reset), burst at a time.
void ConnectionsDropped(unsigned short port, int count, int burst);

// Several pipelined requests sent at once, the client gone before reading
// the answers.
void PipelinedThenGone(unsigned short port, int count);

// Clients that each send one byte of a request a second, on a thread of
// their own, and start again when dropped, until this ends.
class Drippers {
  public:
    Drippers(unsigned short port, int count);
    ~Drippers();
    Drippers(const Drippers&) = delete;
    Drippers& operator=(const Drippers&) = delete;

  private:
    struct Clients;
    std::unique_ptr<Clients> clients_;
};

// While `drippers` clients each send one byte of a request a second, runs
// `requests` normal GETs one after the other and returns their statuses.
std::vector<int> StatusesWhileDripping(unsigned short port, int drippers, int requests);

}  // namespace web_stress
