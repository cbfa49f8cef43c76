// libFuzzer: raw bytes through Beast's parser with the server's limits, the
// server's checks of a head, and the request handler, request after
// pipelined request, as the server's sessions take them. Any crash, leak or
// undefined behaviour the sanitizers see is a finding.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/web/api/api.h"
#include "tools/web/http/http_message.h"
#include "tools/web/http/server_limits.h"

using namespace zentrel::web;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The JSON is made from the state and revision, so it comes last; a field set after it would be
// absent from the text.
StateSnapshot Snapshot(bool running)
{
    StateSnapshot snapshot;
    snapshot.revision = 7;
    snapshot.state.running = running;
    snapshot.state.maxVolume = 255;
    snapshot.state.count = 3;
    snapshot.state.texts.artPath = L"/nonexistent/zentrel-fuzz/picture.jpg";
    snapshot.json = StateJson(snapshot.state, snapshot.revision);
    return snapshot;
}

// Takes one parsed message through the handler and back to a Beast response. With no player behind
// it, an outcome that asks for a command or a playlist is given its result on the spot.
void Answer(const BeastRequest& message, const ApiSettings& settings, const StateSnapshot& snapshot)
{
    HttpRequest request = FromBeast(message, true);
    Outcome outcome = HandleRequest(request, settings, snapshot);
    HttpResponse response = outcome.response;
    switch (outcome.action) {
        case Action::RunCommand:
            response = CommandResponse(CommandStatus::Done, outcome.response);
            break;
        case Action::ReadPlaylist: {
            PlaylistPage page;
            page.running = true;
            page.count = 3;
            // The entry carries the offset taken from the request, so the page's JSON is written
            // with whatever number the handler let through.
            page.entries.push_back({outcome.offset, "Entry"});
            response = PlaylistResponse(page, outcome.response);
            break;
        }
        default:
            break;
    }
    BeastResponse written = ToBeast(response, message.method() == http::verb::head,
                                    message.keep_alive(), message.version());
    (void)written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The settings byte must exist: with size 0, size - 1 below would wrap to a huge length.
    if (size == 0) return 0;
    // The first byte picks the settings: the token and a player, or not.
    ApiSettings settings;
    // Bit 0 asks for the token and bit 1 picks the stopped player, so a first byte of 3 gives
    // both; the other bits change nothing.
    settings.tokenRequired = (data[0] & 1) != 0;
    settings.token = "0123456789abcdef0123456789abcdef";
    settings.tokenCookieName = "zentrel_token_8642";
    settings.tokenCookieValue = std::string(64, 'a');
    settings.allowedOrigins = {"http://dash.lan"};
    settings.allowedHosts = {"media.lan"};
    // Built on the first input and shared by later ones; being const, they carry nothing from one
    // input to the next.
    static const StateSnapshot running = Snapshot(true);
    static const StateSnapshot stopped = Snapshot(false);
    const StateSnapshot& snapshot = (data[0] & 2) != 0 ? stopped : running;

    const ServerLimits limits;
    beast::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // A Beast parser holds one message, so each round makes a new one; rest keeps the bytes of the
    // requests that follow.
    for (int requests = 0; requests < 16 && !rest.empty(); ++requests) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(limits.headerBytes);
        parser.body_limit(limits.bodyBytes);
        beast::error_code ec;
        bool refused = false;
        while (!rest.empty() && !parser.is_done()) {
            size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
            // Not a failure, only an incomplete element. When no byte was used, the same bytes
            // would be offered again for ever, so the loop ends.
            if (ec == http::error::need_more) {
                ec = {};
                if (used == 0) break;
                continue;
            }
            if (ec) break;
            // The head is checked as soon as it is complete, and a refused request has no more of
            // its body read.
            if (parser.is_header_done() && !refused && HeadRefusal(parser.get())) refused = true;
            if (refused) break;
        }
        // The input ended inside a message, as when a client closes early; put_eof turns a cut-off
        // message into an error.
        if (rest.empty() && !parser.is_done() && !ec) {
            parser.put_eof(ec);
        }
        if (ec || refused || !parser.is_done()) return 0;
        Answer(parser.get(), settings, snapshot);
        if (!parser.get().keep_alive()) return 0;
    }
    return 0;
}
