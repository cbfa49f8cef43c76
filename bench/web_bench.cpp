// zentrel-web-bench: what zentrel-web adds, measured in one run against the
// stand-in player with the real plug-in.
//
//   zentrel-web-bench [--rounds N]
//
// It starts the player (playing, with --log) and zentrel-web at its default
// poll interval, then measures: GET /api/v1/state against a bare request to
// the same server on one kept-alive connection; the time from a change made
// in the player to its event on a stream; and how many requests the plug-in
// makes of the player per second with nobody connected (once the quiet
// spell has begun), with one client and with 100. Then what
// clients that leave early or drip bytes do to it: 10,000 event streams that
// leave at once and whether every later request is answered; its memory
// after 1,000 and after 10,000 such streams with 100,000 requests; and a
// request's median and 99th percentile with and without 200 clients that
// send a byte a second. Exit code 0, or 1 with a line on stderr when a part
// could not run.
#include <windows.h>
#include <psapi.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/logging_player.h"
#include "bench/timing.h"
#include "protocol/remote_messages.h"
#include "testkit/child_process.h"
#include "testkit/web_stress.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

const unsigned kPollMs = 250;       // zentrel-web's default full read
const DWORD kQuietAfterMs = 10000;  // and its default quiet spell
// The watcher's work on the player's thread: a number about 1 us, a text
// request at most 120 us.
const double kNumberCost = 1e-6, kTextCost = 120e-6;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "zentrel-web-bench: %s\n", message.c_str());
    return 1;
}

// One kept-alive connection, so that a round trip is the server's work and
// not a connection's set-up.
class KeptAliveClient {
  public:
    bool Connect(unsigned short port)
    {
        beast::error_code ec;
        socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
        if (!ec) socket_.set_option(tcp::no_delay(true), ec);
        host_ = "127.0.0.1:" + std::to_string(port);
        return !ec;
    }

    // The status, or 0 when the exchange failed.
    int Get(const std::string& target)
    {
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, host_);
        request.keep_alive(true);
        http::response<http::string_body> response;
        beast::error_code ec;
        http::write(socket_, request, ec);
        if (!ec) http::read(socket_, buffer_, response, ec);
        return ec ? 0 : static_cast<int>(response.result_int());
    }

  private:
    net::io_context io_;
    tcp::socket socket_{io_};
    beast::flat_buffer buffer_;
    std::string host_;
};

// An event stream read with blocking reads: events come at least once a
// second while the player plays.
class EventReader {
  public:
    bool Open(unsigned short port)
    {
        beast::error_code ec;
        socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
        std::string request =
            "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        if (!ec) net::write(socket_, net::buffer(request), ec);
        if (ec) return false;
        std::string head = ReadUntil("\r\n\r\n");
        return head.rfind("HTTP/1.1 200", 0) == 0;
    }

    // The next event's text, or empty when the stream ended.
    std::string Next()
    {
        return ReadUntil("\n\n");
    }

  private:
    std::string ReadUntil(const std::string& end)
    {
        size_t at;
        while ((at = pending_.find(end)) == std::string::npos) {
            char buffer[8192];
            beast::error_code ec;
            size_t got = socket_.read_some(net::buffer(buffer), ec);
            if (ec) return "";
            pending_.append(buffer, got);
        }
        std::string text = pending_.substr(0, at + end.size());
        pending_.erase(0, at + end.size());
        return text;
    }

    net::io_context io_;
    tcp::socket socket_{io_};
    std::string pending_;
};

bool WritePlaylist(const std::string& path)
{
    const char text[] =
        "#EXTINF:754,Bench Artist - Long Track\n"
        "#EXTTAG:artist=Bench Artist\n"
        "#EXTTAG:title=Long Track\n"
        "bench\\01.mp3\n"
        "#EXTINF:300,Bench Artist - Second Track\n"
        "bench\\02.mp3\n";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, text, sizeof text - 1, &written, NULL);
    CloseHandle(file);
    return written == sizeof text - 1;
}

unsigned short StartWeb(BackgroundProcess& web)
{
    if (!web.Start("zentrel-web.exe", "--listen 127.0.0.1:0")) return 0;
    const std::string prefix = "listening on http://127.0.0.1:";
    for (int i = 0; i < 2000; ++i) {
        web.ReadOutput();
        size_t at = web.Output().find(prefix);
        if (at != std::string::npos && web.Output().find('\n', at) != std::string::npos) {
            return static_cast<unsigned short>(
                std::atoi(web.Output().c_str() + at + prefix.size()));
        }
        Sleep(10);
    }
    return 0;
}

// The value below which that share of the values lie.
double Percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

// The program's resident memory (its working set), in MiB.
double ResidentMiB(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
    return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

// Event streams that leave, half at once and half after the head.
void StreamsLeaving(unsigned short port, int count)
{
    web_stress::StreamsLeaving(port, count / 2, 50, web_stress::Leave::AtOnce);
    web_stress::StreamsLeaving(port, count - count / 2, 50, web_stress::Leave::AfterHeaders);
}

// Times of GET /api/v1/state on one kept-alive connection; empty when one
// failed.
std::vector<double> StateTimes(unsigned short port, int count)
{
    KeptAliveClient client;
    std::vector<double> times;
    if (!client.Connect(port)) return times;
    for (int i = 0; i < count; ++i) {
        double start = Now();
        if (client.Get("/api/v1/state") != 200) return {};
        times.push_back(Now() - start);
    }
    return times;
}

struct Load {
    double requests = 0;  // player requests per second
    double share = 0;     // of the player's thread, by the costs above
};

// The player's load while the clients do what they do.
Load RequestRate(const LoggingPlayer& player, double seconds,
                 const std::function<void()>& whileMeasuring)
{
    long before = player.Lines(), textsBefore = player.Texts();
    double start = Now();
    while (Now() - start < seconds) whileMeasuring();
    double elapsed = Now() - start;
    Sleep(50);  // the last lines reach the counter
    double lines = static_cast<double>(player.Lines() - before);
    double texts = static_cast<double>(player.Texts() - textsBefore);
    Load load;
    load.requests = lines / elapsed;
    load.share = ((lines - texts) * kNumberCost + texts * kTextCost) / elapsed;
    return load;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 1000;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::atoi(argv[2]);
    if (rounds <= 0 || (argc != 1 && argc != 3)) {
        std::fprintf(stderr, "usage: zentrel-web-bench [--rounds N]\n");
        return 2;
    }

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string playlist =
        std::string(temp) + "zentrel-web-bench-" + std::to_string(GetCurrentProcessId()) + ".m3u";
    if (!WritePlaylist(playlist)) return Fail("cannot write " + playlist);
    int result = 0;
    {
        LoggingPlayer player(10);
        BackgroundProcess web;
        unsigned short port = 0;
        HWND endpoint = NULL;
        if (!player.Start(playlist)) {
            result = Fail("the stand-in player did not start");
        } else if ((endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL)) == NULL) {
            result = Fail("no endpoint window: is the plug-in beside the player?");
        } else if ((port = StartWeb(web)) == 0) {
            result = Fail("zentrel-web did not start");
        }
        if (result != 0) {
            DeleteFileA(playlist.c_str());
            return result;
        }

        // 1. A state request against a bare one (an unknown path: the same
        // checks and routing, nothing else), in a shuffled order per round.
        KeptAliveClient client;
        if (!client.Connect(port)) return Fail("cannot connect to zentrel-web");
        std::mt19937 random(42);
        std::vector<double> stateTimes, bareTimes;
        for (int round = -rounds / 10; round < rounds; ++round) {
            bool stateFirst = random() % 2 == 0;
            for (int part = 0; part < 2; ++part) {
                bool state = (part == 0) == stateFirst;
                double start = Now();
                int status = client.Get(state ? "/api/v1/state" : "/bench-bare");
                double took = Now() - start;
                if (status != (state ? 200 : 404))
                    return Fail("unexpected status " + std::to_string(status));
                if (round >= 0) (state ? stateTimes : bareTimes).push_back(took);
            }
        }
        double state = Median(stateTimes), bare = Median(bareTimes);

        // 2. A change made in the player (another controller sets the
        // volume) until its event arrives, at a random moment of the poll.
        auto events = std::make_unique<EventReader>();
        if (!events->Open(port) || events->Next().empty()) return Fail("no event stream");
        std::vector<double> eventTimes;
        const int changes = 40;
        for (int i = 0; i < changes; ++i) {
            Sleep(std::uniform_int_distribution<unsigned>(0, kPollMs)(random));
            int volume = 20 + i;
            DWORD_PTR ignored = 0;
            SendMessageTimeoutA(endpoint, MR_SET_VOLUME, static_cast<WPARAM>(volume), 0,
                                SMTO_ABORTIFHUNG, 3000, &ignored);
            double start = Now();
            std::string wanted = "\"volume\":" + std::to_string(volume) + ",";
            for (;;) {
                std::string event = events->Next();
                if (event.empty()) return Fail("the event stream ended");
                if (event.find(wanted) != std::string::npos) break;
            }
            eventTimes.push_back(Now() - start);
        }
        double eventDelay = Median(eventTimes), eventP95 = Percentile(eventTimes, 0.95);

        // 3. The player's load with one event-stream client, then with 100
        // clients: as many event streams as the program allows (32), and 68
        // that poll the state four times a second. The streams' few events
        // wait in their sockets.
        // Each over two of the watcher's 10 s text intervals, so that its
        // text reads count as often as they come; nobody connected once the
        // quiet spell has begun (no stream, no request for 10 s).
        const double seconds = 20;
        events.reset();
        Sleep(kQuietAfterMs + 500);
        Load nobody = RequestRate(player, seconds, [] { Sleep(20); });
        events = std::make_unique<EventReader>();
        if (!events->Open(port) || events->Next().empty()) return Fail("no event stream");
        Load oneClient = RequestRate(player, seconds, [] { Sleep(20); });
        std::vector<std::unique_ptr<EventReader>> streams;
        for (int i = 0; i < 31; ++i) {
            streams.push_back(std::make_unique<EventReader>());
            if (!streams.back()->Open(port)) return Fail("event stream " + std::to_string(i));
        }
        std::vector<std::unique_ptr<KeptAliveClient>> pollers;
        for (int i = 0; i < 68; ++i) {
            pollers.push_back(std::make_unique<KeptAliveClient>());
            if (!pollers.back()->Connect(port)) return Fail("poller " + std::to_string(i));
        }
        double lastPoll = 0;
        Load hundredClients = RequestRate(player, seconds, [&] {
            if (Now() - lastPoll >= 0.25) {
                lastPoll = Now();
                for (auto& poller : pollers) poller->Get("/api/v1/state");
            }
            Sleep(5);
        });

        streams.clear();
        pollers.clear();

        // 4. Event streams that leave early: after 1,000 of them and 1,000
        // requests, the program's memory; after 10,000 and 100,000, again;
        // then whether it still runs and answers.
        const int leavingStreams = 10000, requests = 100000;
        StreamsLeaving(port, leavingStreams / 10);
        if (StateTimes(port, requests / 100).empty()) return Fail("requests after 1,000 streams");
        double memoryEarly = ResidentMiB(web.Process());
        StreamsLeaving(port, leavingStreams - leavingStreams / 10);
        for (int part = 0; part < 99; ++part) {
            if (StateTimes(port, requests / 100).empty()) return Fail("requests after the streams");
        }
        double memoryLate = ResidentMiB(web.Process());
        bool alive = WaitForSingleObject(web.Process(), 0) == WAIT_TIMEOUT;
        int answered = 0;
        const int later = 100;
        for (int i = 0; i < later; ++i) answered += web_stress::GetStatus(port) == 200 ? 1 : 0;

        // 5. A request's time with and without 200 clients that drip a byte
        // a second.
        std::vector<double> calm = StateTimes(port, 1000);
        std::vector<double> dripped;
        {
            web_stress::Drippers drippers(port, 200);
            dripped = StateTimes(port, 1000);
        }
        if (calm.empty() || dripped.empty()) return Fail("requests beside the dripping clients");
        double calmMedian = Median(calm), drippedMedian = Median(dripped);

        std::printf("zentrel-web benchmark (%s; poll every %u ms)\n\n", Platform().c_str(),
                    kPollMs);
        std::printf("  %-54s %10s %8s  %s\n", "measure", "value", "ratio", "target");
        std::printf("  %-54s %8.0f us\n", "bare request (unknown path, 404), median", bare * 1e6);
        std::printf("  %-54s %8.0f us %8.2f  <= 1.20 x bare %s\n", "GET /api/v1/state, median",
                    state * 1e6, state / bare, state / bare <= 1.2 ? "met" : "MISSED");
        std::printf("  %-54s %8.1f ms %8s  <= 30 ms %s\n",
                    "change in the player to its event, median", eventDelay * 1e3, "",
                    eventDelay * 1e3 <= 30 ? "met" : "MISSED");
        std::printf("  %-54s %8.1f ms\n", "  the same, 95th percentile", eventP95 * 1e3);
        const struct {
            const char* name;
            const Load& load;
        } loads[] = {{"nobody connected", nobody},
                     {"1 event-stream client", oneClient},
                     {"100 clients (32 streams, 68 polling)", hundredClients}};
        for (const auto& row : loads) {
            std::printf("  %-54s %8.1f /s %7.3f%%  <= 0.050%% %s\n",
                        (std::string("player requests, ") + row.name).c_str(), row.load.requests,
                        row.load.share * 100, row.load.share <= 0.0005 ? "met" : "MISSED");
        }
        std::printf("  %-54s %10s %8.2f  <= 1.10 x one %s\n", "  100 clients against one", "",
                    hundredClients.requests / oneClient.requests,
                    hundredClients.requests / oneClient.requests <= 1.1 ? "met" : "MISSED");
        std::printf("  %-54s %10s %8s  %s\n", "10,000 event streams left early: alive",
                    alive ? "yes" : "NO", "", alive ? "met" : "MISSED");
        std::printf("  %-54s %6d/%-3d %8s  every one %s\n", "  then requests answered", answered,
                    later, "", answered == later ? "met" : "MISSED");
        std::printf("  %-54s %7.1f MiB\n", "memory after 1,000 streams, 1,000 requests",
                    memoryEarly);
        std::printf("  %-54s %7.1f MiB %8.2f  <= 1.10 x %s\n",
                    "memory after 10,000 streams, 100,000 requests", memoryLate,
                    memoryLate / memoryEarly, memoryLate <= 1.1 * memoryEarly ? "met" : "MISSED");
        std::printf("  %-54s %8.0f us\n", "GET /api/v1/state, median", calmMedian * 1e6);
        std::printf("  %-54s %8.0f us\n", "GET /api/v1/state, 99th percentile",
                    Percentile(calm, 0.99) * 1e6);
        std::printf("  %-54s %8.0f us %8.2f  <= 2.00 x %s\n",
                    "  with 200 clients dripping bytes, median", drippedMedian * 1e6,
                    drippedMedian / calmMedian, drippedMedian <= 2 * calmMedian ? "met" : "MISSED");
        std::printf("  %-54s %8.0f us\n", "  with 200 clients dripping bytes, 99th percentile",
                    Percentile(dripped, 0.99) * 1e6);
        std::printf(
            "\n  %d state/bare rounds, %d changes, %.0f s per load figure, 1,000 requests"
            " per time figure\n",
            rounds, changes, seconds);
        web.Stop(0);
    }
    DeleteFileA(playlist.c_str());
    return 0;
}
