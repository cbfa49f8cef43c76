// zentrel-mpris: a player that runs the plug-in under Wine, as an MPRIS
// player on the Linux desktop's session bus, through zentrel-web.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>

#include "bus_event_loop.h"
#include "event_stream_reader.h"
#include "media_player.h"
#include "player_state.h"
#include "web_client.h"

#ifndef ZENTREL_VERSION
// Has to be a string literal, since --version joins it to the text around it.
#define ZENTREL_VERSION "0"
#endif

namespace {

using namespace zentrel::mpris;
namespace http = boost::beast::http;

// The defaults here repeat those in Options, and the exit codes those passed to Fail() and set in
// main(); change them together.
const char* const kUsage =
    "usage: zentrel-mpris [--url URL] [--token-file FILE] [--name NAME] [--help] [--version]\n"
    "\n"
    "Makes a player that runs the Zentrel Remote plug-in (under Wine) an MPRIS\n"
    "player on the session bus, through zentrel-web's API and event stream.\n"
    "\n"
    "  --url URL          zentrel-web's address (default http://127.0.0.1:8642/)\n"
    "  --token-file FILE  the token zentrel-web asks for, on the file's first line\n"
    "  --name NAME        the bus name's last part: org.mpris.MediaPlayer2.NAME\n"
    "                     (default zentrel; NAME.instanceN for more than one)\n"
    "  --help, --version  print this text or the version\n"
    "\n"
    "Picture paths are mapped to Linux paths through the Wine prefix in\n"
    "WINEPREFIX (default ~/.wine).\n"
    "Properties are answered at once from the latest state; a command that\n"
    "zentrel-web does not carry out within 1 s gets a D-Bus error.\n"
    "Playback status: the plug-in tells only playing from not; not playing at\n"
    "0:00 reads as Stopped, past it as Paused (a pause within a track's first\n"
    "second, or at 0:00, reads as Stopped).\n"
    "Exit codes: 0 stopped by a signal, 1 no session bus, 2 bad option, URL or token,\n"
    "3 another program holds the bus name.\n";

// Without a token file, main() hands the WebClient no token.
struct Options {
    std::string url = "http://127.0.0.1:8642/";
    std::optional<std::string> tokenFile;
    std::string name = "zentrel";
};

[[noreturn]] void Fail(int code, const std::string& message)
{
    std::cerr << "zentrel-mpris: " << message << "\n";
    // std::exit() does not unwind the stack, so the locals of main() are not destroyed on this way
    // out.
    std::exit(code);
}

// The .desktop file that the units install beside them (without ".desktop").
const char* const kDesktopEntry = "zentrel-remote-player";

// Exit code when another program holds the bus name.
constexpr int kExitNameTaken = 3;

// A bus name element: letters, digits, '_' and '-', not starting with a digit.
bool IsBusNameElement(const std::string& name)
{
    // The cast matters where char is signed: a negative value other than EOF is undefined for
    // these functions. Refusing an empty part also refuses "a..b" and a dot at either end.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    }
    return true;
}

// The name's last part: bus name elements joined by dots, as in
// "zentrel.instance2", which MPRIS suggests for a second instance.
bool IsBusNameTail(const std::string& name)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        // For "zentrel.instance2" the first dot is at 7, so "zentrel" is checked and the next part
        // starts at 8. With no further dot the length is far too large, and substr() cuts it at
        // the end of the name.
        if (!IsBusNameElement(name.substr(start, dot - start))) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument, whatever it looks like, and moves i past it so that the loop
        // does not read it as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(2, option + " needs a value (see --help)");
            return argv[++i];
        };
        if (option == "--help") {
            // Arguments are handled in order, so a bad one before --help still ends the program
            // with code 2.
            std::cout << kUsage;
            std::exit(0);
        } else if (option == "--version") {
            std::cout << "zentrel-mpris " ZENTREL_VERSION "\n";
            std::exit(0);
        } else if (option == "--url") {
            options.url = value();
        } else if (option == "--token-file") {
            options.tokenFile = value();
        } else if (option == "--name") {
            options.name = value();
            // Checked before anything is contacted, so a bad name gets a message about the option
            // and not an error from the bus.
            if (!IsBusNameTail(options.name)) {
                Fail(2, "--name " + options.name +
                            ": use letters, digits, '_' or '-', not starting with a digit, "
                            "in parts joined by dots");
            }
        } else {
            Fail(2, "unknown option " + option + " (see --help)");
        }
    }
    return options;
}

// The first state, which also proves that the URL and the token are right.
// zentrel-web may be starting beside us: a refused connection is tried
// again for a few seconds.
PlayerState FirstState(const WebClient& web, const std::string& url)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        WebResponse response;
        try {
            response = web.Send(http::verb::get, "api/v1/state");
        } catch (const Unreachable& error) {
            // Looked at only after a failed attempt, so there is at least one. Attempts that fail
            // at once come about 20 times in the 5 s, 250 ms apart.
            if (std::chrono::steady_clock::now() > deadline) {
                Fail(2, "cannot reach zentrel-web at " + url + ": " + error.what());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        // Any answer ends the loop: a state is returned, everything else exits with code 2.
        if (response.status == 401) {
            Fail(2, "zentrel-web at " + url + " refused the token (" + response.ErrorText() +
                        "); give the right one with --token-file");
        }
        // A body that is not JSON, or not a state, throws and falls through to the message below,
        // as another status does.
        try {
            if (response.status == 200)
                return ParsePlayerState(nlohmann::json::parse(response.body));
        } catch (const nlohmann::json::exception&) {
        }
        Fail(2, url + " is not zentrel-web: GET api/v1/state answered " +
                    (response.status == 200 ? std::string("something else than a state")
                                            : response.ErrorText()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    // Optional only because it is set inside the try; Fail() does not return, so it holds a value
    // from there on.
    std::optional<WebAddress> address;
    try {
        address = ParseWebUrl(options.url);
    } catch (const std::invalid_argument& error) {
        Fail(2, "--url " + options.url + ": " + error.what());
    }
    std::optional<std::string> token;
    if (options.tokenFile) {
        try {
            token = ReadTokenFile(*options.tokenFile);
        } catch (const std::runtime_error& error) {
            Fail(2, std::string("--token-file: ") + error.what());
        }
    }
    const WebClient web(*address, token);
    // Read before the bus is opened, so a wrong URL or token exits without a player having
    // appeared on the desktop.
    const PlayerState first = FirstState(web, options.url);

    std::unique_ptr<sdbus::IConnection> bus;
    try {
        bus = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& error) {
        Fail(1, "cannot connect to the session bus: " + error.getMessage());
    }

    // The objects below keep references to io and the bus. Locals are destroyed in reverse order,
    // so these two must stay declared above them.
    boost::asio::io_context io;
    BusEventLoop loop(io, *bus);
    // Callbacks set this and then stop io; main() returns it once io.run() has ended.
    int exitCode = 0;
    MediaPlayer player(io, *bus, loop, web, "org.mpris.MediaPlayer2." + options.name, kDesktopEntry,
                       WineDrives::FromEnvironment(), ArtCache::PrivateFolder(options.name),
                       [&](const std::string& reason) {
                           std::cerr << "zentrel-mpris: " << reason << "\n";
                           exitCode = kExitNameTaken;
                           io.stop();
                       });
    bool badEvents = false;

    // Declared after the player because its handlers call it, and so destroyed before it.
    EventStreamReader events(
        io, web,
        {[&](const ServerSentEvent& event) {
             // Events of other types are ignored.
             if (event.type != "state") return;
             try {
                 // Text that is not JSON throws before Update() is called, so the player keeps its
                 // last state.
                 player.Update(ParsePlayerState(nlohmann::json::parse(event.data)));
                 // Lets the next bad run be reported again: bad, bad, good, bad prints two lines.
                 badEvents = false;
             } catch (const nlohmann::json::exception& error) {
                 // Said once, not for each of a run of them.
                 if (!badEvents) {
                     std::cerr << "zentrel-mpris: skipping state events that are "
                                  "not states ("
                               << error.what() << ")\n";
                 }
                 badEvents = true;
             }
         },
         [&](const std::string& reason) { player.Lost(reason); },
         [&](const std::string& reason) {
             std::cerr << "zentrel-mpris: " << reason << "\n";
             // The same code as for a token refused at the start. The reader has already stopped
             // itself by now.
             exitCode = 2;
             io.stop();
         },
         [&] { player.NewStream(); }});

    boost::asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    stopSignals.async_wait([&](boost::system::error_code, int) {
        // Closes the stream without calling onLost. The exit code stays as it is, 0 unless a
        // callback has set it.
        events.Stop();
        io.stop();
    });

    try {
        player.Update(first);
        // The name-taken callback may have run during Update(); then nothing is started and its
        // code is returned.
        if (exitCode == 0) {
            // Start() only sets up work here; the handlers of the bus waits and the stream run
            // inside io.run().
            loop.Start();
            events.Start();
            // A state read that finds zentrel-web back brings the stream
            // back too, whatever delay its attempts have grown to.
            player.StartRefreshing([&] { events.ServerAnswered(); });
            io.run();
        }
    } catch (const sdbus::Error& error) {
        // A bus error thrown in a handler leaves io.run() and ends up here.
        Fail(1, "lost the session bus: " + error.getMessage());
    }
    return exitCode;
}
