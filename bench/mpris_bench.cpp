// zentrel-mpris-bench: how fast zentrel-mpris passes the player on, run by
// scripts/bench on a private session bus (dbus-run-session) inside its Wine
// session.
//
//   zentrel-mpris-bench [--rounds N] [--poll MS]
//
// It starts the stand-in player (with --log), zentrel-web (at its defaults,
// or with --poll MS) and zentrel-mpris, and measures in one run:
// - from a change in the player to PropertiesChanged on the bus: remotectl
//   sets the volume; the change's moment is when the player's log line for
//   it arrives here, its end when this program, a bus client of its own,
//   receives PropertiesChanged with that volume;
//   the same change's event on a stream of zentrel-web's, read here too,
//   splits that time into zentrel-web's part and zentrel-mpris's;
// - the round trip of `playerctl play-pause` beside that of
//   `remotectl play-pause`, alternating, each a whole process as a user
//   runs it;
// - with zentrel-web frozen (SIGSTOP to its Linux process), in the seconds
//   before zentrel-mpris gives its name up: `playerctl status`, a
//   Peer.Ping from this program, and how long `playerctl play-pause` takes
//   to fail; a few freezes, each thawed and the name back before the next.
// Exit code 0, or 1 with a line on stderr when a part could not run.
#include <signal.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "event_stream_reader.h"
#include "player_state.h"
#include "testkit/linux_child.h"
#include "web_client.h"

namespace {

using namespace std::chrono_literals;
using zentrel::test::Child;
using zentrel::test::RunProgram;
using Clock = std::chrono::steady_clock;

const std::string kSourceDir = ZENTREL_SOURCE_DIR;
const std::string kWindowsBuildDir = WINDOWS_BUILD_DIR;

std::vector<std::string> WindowsProgram(const std::string& program,
                                        std::vector<std::string> arguments)
{
    std::vector<std::string> argv{kSourceDir + "/cmake/wine-run", kWindowsBuildDir + "/wineprefix",
                                  kWindowsBuildDir + "/bin/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "zentrel-mpris-bench: %s\n", message.c_str());
    std::exit(1);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which that share of the values lie.
double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Every PropertiesChanged with a Volume, and when it arrived.
class VolumeWatch {
  public:
    VolumeWatch() : connection_(sdbus::createSessionBusConnection())
    {
        proxy_ = sdbus::createProxy(*connection_, "org.mpris.MediaPlayer2.zentrel",
                                    "/org/mpris/MediaPlayer2");
        proxy_->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([this](const std::string&, const std::map<std::string, sdbus::Variant>& changed,
                         const std::vector<std::string>&) {
                const auto volume = changed.find("Volume");
                if (volume == changed.end()) return;
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back({volume->second.get<double>(), Clock::now()});
                arrived_.notify_all();
            });
        proxy_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~VolumeWatch()
    {
        connection_->leaveEventLoop();
    }

    // When a PropertiesChanged with this volume came, waiting for it.
    std::optional<Clock::time_point> WaitFor(double volume)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Clock::time_point> when;
        arrived_.wait_for(lock, 10s, [&] {
            for (const auto& [value, time] : arrivals_) {
                if (std::abs(value - volume) < 1e-9) when = time;
            }
            return when.has_value();
        });
        arrivals_.clear();
        return when;
    }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<double, Clock::time_point>> arrivals_;
};

// Every state event of zentrel-web's stream with its volume, and when it
// arrived: read with zentrel-mpris's own client, on a thread of its own.
class EventWatch {
  public:
    explicit EventWatch(const std::string& url)
        : web_(zentrel::mpris::ParseWebUrl(url), std::nullopt),
          stream_(io_, web_,
                  {[this](const zentrel::mpris::ServerSentEvent& event) {
                       const auto state =
                           zentrel::mpris::ParsePlayerState(nlohmann::json::parse(event.data));
                       std::lock_guard<std::mutex> lock(mutex_);
                       arrivals_.push_back({state.volume, Clock::now()});
                       arrived_.notify_all();
                   },
                   [](const std::string&) {}, [](const std::string&) {}})
    {
        stream_.Start();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~EventWatch()
    {
        boost::asio::post(io_, [this] { stream_.Stop(); });
        thread_.join();
    }

    // When the first event with this volume came, waiting for it.
    std::optional<Clock::time_point> WaitFor(int volume)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Clock::time_point> when;
        arrived_.wait_for(lock, 10s, [&] {
            for (const auto& [value, time] : arrivals_) {
                if (value == volume && !when) when = time;
            }
            return when.has_value();
        });
        arrivals_.clear();
        return when;
    }

  private:
    boost::asio::io_context io_;
    zentrel::mpris::WebClient web_;
    zentrel::mpris::EventStreamReader stream_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<int, Clock::time_point>> arrivals_;
};

// The Linux process of zentrel-web under Wine: the one of the Child's
// process group whose command line names the program.
pid_t WebProcess(const Child& web)
{
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (::getpgid(pid) != web.Pid()) continue;
        std::ifstream file(entry.path() / "cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
        if (cmdline.find("zentrel-web.exe") != std::string::npos &&
            cmdline.find("wine-run") == std::string::npos)
            return pid;
    }
    return -1;
}

bool NameOnBus()
{
    return RunProgram({"playerctl", "--list-all"}).output.find("zentrel") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 100;
    std::string poll;  // empty: zentrel-web's default
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--poll" && i + 1 < argc) {
            poll = argv[++i];
        } else {
            Fail("usage: zentrel-mpris-bench [--rounds N] [--poll MS]");
        }
    }

    Child player(
        WindowsProgram("standin-player.exe",
                       {"--playlist", kSourceDir + "/samples/playlist.m3u", "--log", "--play"}));
    if (!player.WaitForLine([](const std::string& l) { return l == "ready"; })) {
        Fail("the stand-in player did not start");
    }
    std::vector<std::string> webArguments{"--listen", "127.0.0.1:0"};
    if (!poll.empty()) webArguments.insert(webArguments.end(), {"--poll", poll});
    Child web(WindowsProgram("zentrel-web.exe", webArguments));
    const std::optional<std::string> listening = web.WaitForLineWith("listening on http://");
    if (!listening) Fail("zentrel-web did not start");
    const std::string url = listening->substr(listening->find("http://"));
    Child mpris({MPRIS_PROGRAM, "--url", url});
    if (!mpris.WaitForLineWith("is on the bus")) Fail("zentrel-mpris did not take its name");
    VolumeWatch watch;
    EventWatch events(url);

    // From a change in the player to PropertiesChanged. Each change waits
    // a random part of the poll interval first: one right after the last
    // signal would always fall at the same point of zentrel-web's polling.
    std::mt19937 random(std::random_device{}());
    const int pollMs = poll.empty() ? 250 : std::atoi(poll.c_str());
    std::uniform_int_distribution<int> phase(0, std::max(1, pollMs));
    std::vector<double> changeToSignal, changeToEvent, eventToSignal;
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        const int level = 100 + round % 2 * 50 + round % 7;
        const std::string logged = "sent request 122(" + std::to_string(level) + ")";
        std::size_t before = player.Lines().size();
        if (RunProgram(WindowsProgram("remotectl.exe", {"level", std::to_string(level)}))
                .exitCode != 0) {
            Fail("remotectl level failed");
        }
        std::optional<Clock::time_point> changed;
        player.WaitForLine([&, index = std::size_t{0}](const std::string& line) mutable {
            if (index++ < before || line.rfind(logged, 0) != 0) return false;
            changed = Clock::now();
            return true;
        });
        const std::optional<Clock::time_point> signalled = watch.WaitFor(level / 255.0);
        const std::optional<Clock::time_point> event = events.WaitFor(level);
        if (!changed || !signalled || !event) Fail("a volume change was not seen on the bus");
        changeToSignal.push_back(Milliseconds(*signalled - *changed));
        changeToEvent.push_back(Milliseconds(*event - *changed));
        eventToSignal.push_back(Milliseconds(*signalled - *event));
    }
    // The player's log line comes through a pipe after the change itself:
    // the figure errs on the short side by that pipe's delay, well under a
    // millisecond.

    // play-pause round trips, alternating.
    std::vector<double> viaPlayerctl, viaRemotectl;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        if (RunProgram({"playerctl", "--player=zentrel", "play-pause"}).exitCode != 0) {
            Fail("playerctl play-pause failed");
        }
        viaPlayerctl.push_back(Milliseconds(Clock::now() - start));
        start = Clock::now();
        if (RunProgram(WindowsProgram("remotectl.exe", {"play-pause"})).exitCode != 0) {
            Fail("remotectl play-pause failed");
        }
        viaRemotectl.push_back(Milliseconds(Clock::now() - start));
    }

    // With zentrel-web frozen.
    const pid_t webProcess = WebProcess(web);
    if (webProcess <= 0) Fail("no Linux process of zentrel-web");
    auto pingConnection = sdbus::createSessionBusConnection();
    auto pingProxy = sdbus::createProxy(*pingConnection, "org.mpris.MediaPlayer2.zentrel",
                                        "/org/mpris/MediaPlayer2");
    std::vector<double> frozenStatus, frozenPing, frozenPlayPause;
    for (int freeze = 0; freeze < 5; ++freeze) {
        ::kill(webProcess, SIGSTOP);
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            if (RunProgram({"playerctl", "--player=zentrel", "status"}).exitCode != 0) {
                ::kill(webProcess, SIGCONT);
                Fail("playerctl status failed with zentrel-web frozen");
            }
            frozenStatus.push_back(Milliseconds(Clock::now() - start));
        }
        for (int i = 0; i < 10; ++i) {
            const auto start = Clock::now();
            pingProxy->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer");
            frozenPing.push_back(Milliseconds(Clock::now() - start));
        }
        const auto start = Clock::now();
        const int playPause = RunProgram({"playerctl", "--player=zentrel", "play-pause"}).exitCode;
        frozenPlayPause.push_back(Milliseconds(Clock::now() - start));
        ::kill(webProcess, SIGCONT);
        if (playPause == 0) Fail("playerctl play-pause succeeded with zentrel-web frozen");
        // The name may have gone meanwhile; the next freeze starts with it back.
        const auto deadline = Clock::now() + 20s;
        while (!NameOnBus()) {
            if (Clock::now() > deadline) Fail("the name did not come back after a freeze");
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(500ms);
    }

    const double signalMedian = Median(changeToSignal);
    const double playerctlMedian = Median(viaPlayerctl);
    const double remotectlMedian = Median(viaRemotectl);
    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("zentrel-mpris benchmark (zentrel-web %s, %d rounds)\n\n",
                poll.empty() ? "at its defaults" : ("--poll " + poll).c_str(), rounds);
    std::printf("  measure                                      ms   target\n");
    // Changes are looked for every 25 ms, whatever the poll.
    std::printf("  change in the player -> PropertiesChanged %7.1f   <= 35 %s\n", signalMedian,
                verdict(signalMedian <= 35));
    std::printf("    the same, 95th percentile               %7.1f\n",
                Percentile(changeToSignal, 0.95));
    std::printf("    of which: change -> zentrel-web's event %7.1f\n", Median(changeToEvent));
    std::printf("              event -> PropertiesChanged     %7.1f\n", Median(eventToSignal));
    std::printf("  playerctl play-pause, whole process       %7.1f   <= %.1f (2x remotectl) %s\n",
                playerctlMedian, 2 * remotectlMedian,
                verdict(playerctlMedian <= 2 * remotectlMedian));
    std::printf("  remotectl play-pause under Wine           %7.1f\n", remotectlMedian);
    const double statusFrozen = Median(frozenStatus);
    const double pingFrozen = Median(frozenPing);
    const double playPauseFrozen =
        *std::max_element(frozenPlayPause.begin(), frozenPlayPause.end());
    std::printf("  zentrel-web frozen:\n");
    std::printf("    playerctl status, whole process         %7.1f   <= 50 %s\n", statusFrozen,
                verdict(statusFrozen <= 50));
    std::printf("    Peer.Ping                               %7.2f   <= 10 %s\n", pingFrozen,
                verdict(pingFrozen <= 10));
    std::printf("    playerctl play-pause fails, slowest     %7.1f   <= 1500 %s\n", playPauseFrozen,
                verdict(playPauseFrozen <= 1500));
    std::printf("  (change to signal: min %.1f, max %.1f)\n",
                *std::min_element(changeToSignal.begin(), changeToSignal.end()),
                *std::max_element(changeToSignal.begin(), changeToSignal.end()));
    return 0;
}
