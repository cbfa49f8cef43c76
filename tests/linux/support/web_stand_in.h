// An older zentrel-web as zentrel-mpris meets it, scripted by the test: it
// names no picture path (so the picture is fetched from it), answers state
// reads and streams the states the test publishes, and holds the requests
// of a path unanswered until the test releases them, as a frozen
// zentrel-web would. It runs on a thread of its own on 127.0.0.1.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

namespace zentrel::test {

class WebStandIn {
  public:
    // state: what state reads answer and what a stream starts with.
    explicit WebStandIn(const nlohmann::json& state);
    ~WebStandIn();
    WebStandIn(const WebStandIn&) = delete;
    WebStandIn& operator=(const WebStandIn&) = delete;

    std::string Url() const;

    // The new state, as an event on every open stream and for later reads.
    void Publish(const nlohmann::json& state);
    // What GET /api/v1/art answers (image/png).
    void SetPicture(const std::string& bytes);

    // Requests of path ("/api/v1/art") wait from now on, until Release
    // answers them with body and lets the next ones through.
    void Hold(const std::string& path);
    void Release(const std::string& path, const std::string& body);

    // Waits until count requests of path have come in all.
    bool WaitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the client has closed count connections of path after
    // their answer: it has read the answer and acted on it.
    bool WaitForClosed(const std::string& path, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::size_t Requests(const std::string& path) const;

  private:
    struct Session;
    void Accept();
    void Serve(const std::shared_ptr<Session>& session);
    void Answer(const std::shared_ptr<Session>& session, const std::string& body);
    void AwaitClose(const std::shared_ptr<Session>& session);
    void WriteEvents(const std::shared_ptr<Session>& session);
    void Count(std::map<std::string, std::size_t>& counts, const std::string& path);
    bool WaitForCount(const std::map<std::string, std::size_t>& counts, const std::string& path,
                      std::size_t count, std::chrono::milliseconds timeout);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // Only on the stand-in's thread.
    std::string state_;
    std::string picture_;
    std::set<std::string> holding_;
    std::map<std::string, std::vector<std::shared_ptr<Session>>> held_;
    std::vector<std::shared_ptr<Session>> streams_;
    // Read by the test's thread too.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::size_t> requests_;
    std::map<std::string, std::size_t> closed_;
    std::thread thread_;
};

}  // namespace zentrel::test
