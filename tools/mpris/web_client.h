// zentrel-web as this program reaches it: the address from --url, the
// token, and one request at a time over HTTP/1.1.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

namespace zentrel::mpris {

struct WebAddress {
    std::string host;      // as in the URL: a name or an IP literal (IPv6 without brackets)
    std::string port;      // "80" when the URL names none
    std::string basePath;  // ends with '/': the API lies at basePath + "api/v1/..."
    std::string hostHeader;
};

// Reads an http:// URL. Throws std::invalid_argument with a reason that
// names what is wrong.
WebAddress ParseWebUrl(const std::string& url);

// The X-Zentrel-Not-After value of a time: milliseconds since the Unix
// epoch, in decimal.
std::string NotAfterValue(std::chrono::system_clock::time_point notAfter);

// The first line of a token file, without its line end. Throws
// std::runtime_error naming the file when it cannot be read or is empty.
std::string ReadTokenFile(const std::string& path);

// The server could not be reached, or broke off before answering.
struct Unreachable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct WebResponse {
    unsigned status = 0;
    std::string body;
    std::string contentType;

    // The "message" of the API's error document, or the status alone.
    std::string ErrorText() const;
};

class WebClient {
  public:
    WebClient(WebAddress address, std::optional<std::string> token);

    // One request on a connection of its own; at most timeoutMs in all.
    // Throws Unreachable.
    WebResponse Send(boost::beast::http::verb method, const std::string& apiPath,
                     const std::optional<nlohmann::json>& body = std::nullopt,
                     int timeoutMs = 5000) const;

    // The outcome of an asynchronous request: a response, or why there is
    // none (timedOut: zentrel-web took the connection but did not answer
    // in time, as when it is frozen).
    struct Outcome {
        std::optional<WebResponse> response;
        std::string error;
        bool timedOut = false;
    };

    // The same request on io, answered to done on io's thread, never later
    // than timeoutMs. What the request needs lives until done has run.
    // notAfter (commands): zentrel-web drops the request rather than send
    // it to the player after that time, so that a caller told it failed
    // can rely on it (X-Zentrel-Not-After).
    void AsyncSend(
        boost::asio::io_context& io, boost::beast::http::verb method, const std::string& apiPath,
        const std::optional<nlohmann::json>& body, int timeoutMs, std::function<void(Outcome)> done,
        std::optional<std::chrono::system_clock::time_point> notAfter = std::nullopt) const;

    // The request that opens the event stream.
    boost::beast::http::request<boost::beast::http::empty_body> EventStreamRequest() const;

    const WebAddress& Address() const
    {
        return address_;
    }

  private:
    template <class Request>
    void AddCommonFields(Request& request) const;
    boost::beast::http::request<boost::beast::http::string_body> MakeRequest(
        boost::beast::http::verb method, const std::string& apiPath,
        const std::optional<nlohmann::json>& body,
        std::optional<std::chrono::system_clock::time_point> notAfter = std::nullopt) const;

    WebAddress address_;
    std::optional<std::string> token_;
};

}  // namespace zentrel::mpris
