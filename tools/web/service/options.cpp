/*
 * Turns the argument list into an Options record, or stops at the first argument it cannot accept
 * with a one-line error. ParseOptions splits name from value and checks the numbers itself, while
 * listen addresses, host names and origins go to helpers that parse them with Boost.URL and write
 * into the same record. A failed parse can leave earlier options already written, so the record is
 * for use only after true.
 */
#include "tools/web/service/options.h"

#include <boost/url/parse.hpp>

#include <cctype>

#include "tools/endpoint/endpoint.h"
#include "tools/web/api/header_text.h"
#include "tools/web/http/loopback_address.h"

namespace zentrel::web {

namespace urls = boost::urls;

// The ranges and defaults in this text are copies: ParseOptions checks the ranges and the Options
// struct holds the defaults, so a change there needs one here as well.
const char kHelp[] =
    "usage: zentrel-web [--listen ADDRESS:PORT] [--token-file FILE] [--player NAME|PID]\n"
    "                   [--poll MS] [--quiet-after MS] [--allow-host NAME]...\n"
    "                   [--allow-origin ORIGIN]...\n"
    "\n"
    "Serves the player that runs the remote plug-in on this desktop as a web page, a\n"
    "JSON API (/api/v1/...) and a live event stream (/api/v1/events).\n"
    "\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8642; IPv6 as [::1]:8642;\n"
    "                         port 0 picks a free one). Any address but loopback needs the\n"
    "                         token, and the phone link that carries it is printed once\n"
    "  --token-file FILE      the token's file (default %LOCALAPPDATA%\\Zentrel Remote\\\n"
    "                         web-token.txt); made, readable by you only, if missing\n"
    "  --player NAME|PID      the player to use when several run: its process id or\n"
    "                         executable name\n"
    "  --poll MS              how often the player is read, 50 to 5000 (default 250)\n"
    "  --quiet-after MS       with no event stream open, the player is read less often\n"
    "                         this long after the last request, 0 to 3600000 (default\n"
    "                         10000); the next request waits for a fresh read\n"
    "  --allow-host NAME      accept NAME in the Host header too (repeatable)\n"
    "  --allow-origin ORIGIN  let pages of ORIGIN (e.g. http://dash.lan:8080) send commands\n"
    "                         and read the API (repeatable)\n"
    "  --help, --version\n"
    "\n"
    "Stops on Ctrl+C. Exit codes: 0 stopped; 2 a bad option, address or port in use.\n";

namespace {

// Splits the text as a URL authority, which settles where an IPv6 address ends and the port
// begins: [::1]:8642 gives ::1 and 8642. Sets address, port and loopback together, since loopback
// later decides whether a token is required.
bool ParseListen(const std::string& text, Options& options, std::string& error)
{
    // The message is filled in first so that each early return below can simply say false; success
    // clears it at the end.
    error =
        "--listen takes ADDRESS:PORT with an IP address, e.g. 0.0.0.0:8642 or [::1]:8642, "
        "not '" +
        text + "'";
    auto authority = urls::parse_authority(text);
    if (!authority || authority->has_userinfo() || !authority->has_port()) return false;
    std::string port(authority->port());
    // Five digits are enough for 65535, and the limit keeps stoul from overflowing. 99999 passes
    // here and is refused by the range check below.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    if (std::stoul(port) > 65535) return false;
    options.port = static_cast<unsigned short>(std::stoul(port));
    switch (authority->host_type()) {
        case urls::host_type::ipv4:
            options.address = authority->host_ipv4_address().to_string();
            options.loopback = authority->host_ipv4_address().is_loopback();
            break;
        case urls::host_type::ipv6:
            options.address = authority->host_ipv6_address().to_string();
            // The bytes are handed over as a Boost.Asio address because that is the type
            // IsLoopback is given here.
            options.loopback = IsLoopback(
                boost::asio::ip::make_address_v6(authority->host_ipv6_address().to_bytes()));
            break;
        case urls::host_type::name:
            if (Lower(std::string(authority->host())) != "localhost") return false;
            options.address = "127.0.0.1";
            options.loopback = true;
            break;
        default:
            return false;
    }
    error.clear();
    return true;
}

// An origin as a browser sends it: scheme, host and maybe a port, nothing
// after.
bool ParseOrigin(const std::string& text, Options& options, std::string& error)
{
    auto uri = urls::parse_absolute_uri(text);
    std::string scheme = uri ? Lower(std::string(uri->scheme())) : "";
    if (!uri || (scheme != "http" && scheme != "https") || !uri->has_authority() ||
        uri->host().empty() || !uri->encoded_path().empty() || uri->has_userinfo()) {
        error = "--allow-origin takes an origin such as http://dash.lan:8080, not '" + text + "'";
        return false;
    }
    // Kept in lower case, as the Options struct promises to whoever compares against the list.
    options.allowedOrigins.push_back(Lower(text));
    return true;
}

bool ParseHostName(const std::string& text, Options& options, std::string& error)
{
    auto authority = urls::parse_authority(text);
    if (text.empty() || !authority || authority->host_type() != urls::host_type::name ||
        authority->has_port() || authority->has_userinfo()) {
        error = "--allow-host takes a host name such as media.lan, not '" + text + "'";
        return false;
    }
    options.allowedHosts.push_back(Lower(text));
    return true;
}

}  // namespace

// Reads the arguments from left to right, with a value given either as --poll=500 or as --poll
// 500. A repeated option overwrites the earlier value, except --allow-host and --allow-origin,
// which add to their lists. --help and --version only set a flag, so a bad argument after them
// still makes the whole line fail.
bool ParseOptions(const std::vector<std::wstring>& arguments, Options& options, std::string& error)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = ToUtf8(arguments[i]);
        if (argument == "-h") argument = "--help";
        size_t equals = argument.find('=');
        // Without an equals sign, find gives npos and substr returns the whole argument. With
        // --poll=500 the sign is at 6, so the name is --poll. Only the first sign splits, and a
        // value may contain others.
        std::string name = argument.substr(0, equals);
        bool takesValue = name == "--listen" || name == "--token-file" || name == "--player" ||
                          name == "--poll" || name == "--quiet-after" || name == "--allow-host" ||
                          name == "--allow-origin";
        bool known = takesValue || name == "--help" || name == "--version";
        if (!known) {
            // An unknown option is named without its value, so --colour=red is reported as
            // --colour; a stray word is quoted whole.
            error = name.compare(0, 2, "--") == 0 ? "unknown option " + name
                                                  : "unexpected argument '" + argument + "'";
            return false;
        }
        std::wstring value;
        if (equals != std::string::npos) {
            if (!takesValue) {
                error = name + " takes no value";
                return false;
            }
            value = FromUtf8(argument.substr(equals + 1));
        } else if (takesValue) {
            if (i + 1 >= arguments.size()) {
                error = name + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, even one that starts with dashes,
            // and moves i past it so that it is not read as an option.
            value = arguments[++i];
        }
        std::string text = ToUtf8(value);

        if (name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--listen") {
            if (!ParseListen(text, options, error)) return false;
        } else if (name == "--token-file") {
            if (value.empty()) {
                error = "--token-file needs a file name";
                return false;
            }
            options.tokenFile = value;
        } else if (name == "--player") {
            if (value.empty()) {
                error = "--player needs a process id or an executable name";
                return false;
            }
            options.player = value;
        } else if (name == "--poll") {
            // Text that is not one to five digits becomes 0, which lies below 50, so the single
            // range test refuses both abc and 20. The length limit keeps stoul from overflowing.
            bool digits = !text.empty() && text.size() <= 5 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
            unsigned long ms = digits ? std::stoul(text) : 0;
            if (ms < 50 || ms > 5000) {
                error = "--poll takes a number of milliseconds from 50 to 5000, not '" + text + "'";
                return false;
            }
            options.pollMs = static_cast<unsigned>(ms);
        } else if (name == "--quiet-after") {
            // Here 0 is a valid value, so digits must be tested on its own: without it abc, read
            // as 0, would pass. Seven digits are enough for 3600000.
            bool digits = !text.empty() && text.size() <= 7 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
            unsigned long ms = digits ? std::stoul(text) : 0;
            if (!digits || ms > 3600000) {
                error = "--quiet-after takes a number of milliseconds from 0 to 3600000, not '" +
                        text + "'";
                return false;
            }
            options.quietAfterMs = static_cast<unsigned>(ms);
        } else if (name == "--allow-host") {
            if (!ParseHostName(text, options, error)) return false;
        } else if (name == "--allow-origin") {
            if (!ParseOrigin(text, options, error)) return false;
        }
    }
    return true;
}

}  // namespace zentrel::web
