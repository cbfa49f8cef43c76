// zentrel-web-watcher-bench: how long a command waits while zentrel-web's
// watcher reads a long playlist's titles, against the same command with
// nothing else to do.
//
//   zentrel-web-watcher-bench [--rounds N]   (N commands alone; default 40)
//
// It starts the stand-in player (with --log, read all the time) on a
// 3,000-entry playlist and zentrel-web, times PUT /api/v1/volume N times
// alone, then asks for the three 1,000-title pages at once and, from the
// first title request the player logs until the first page is in, times
// the same command again and again, at random moments. Then a 10,000-entry
// playlist: its titles read page after page as the page reads them, fresh
// and again after the player restarted, beside 10,000 round trips of one
// title made one after the other; last, on a zentrel-web of its own that
// has read no title, 8 clients send the command without pause while a page
// of 100 titles not read yet, then a page already read, is asked for. Exit
// code 0, or 1 with a line on stderr when a part could not run.
#include <windows.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/logging_player.h"
#include "protocol/remote_messages.h"
#include "bench/timing.h"
#include "testkit/child_process.h"
#include "testkit/http_client.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

const int kEntries = 3000;
const int kPage = 1000;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "zentrel-web-watcher-bench: %s\n", message.c_str());
    return 1;
}

bool WritePlaylist(const std::string& path, int entries = kEntries)
{
    std::string text;
    for (int i = 0; i < entries; ++i) {
        text += "#EXTINF:200,Bench Artist - Entry " + std::to_string(i) + "\nbench\\" +
                std::to_string(i) + ".mp3\n";
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
    CloseHandle(file);
    return written == text.size();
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

// One kept-alive connection without Nagle's delay, so that a command's time
// is the program's work and not the client's.
class CommandClient {
  public:
    bool Connect(unsigned short port)
    {
        beast::error_code ec;
        socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
        if (!ec) socket_.set_option(tcp::no_delay(true), ec);
        host_ = "127.0.0.1:" + std::to_string(port);
        return !ec;
    }

    // Seconds until PUT /api/v1/volume was answered 204; -1 otherwise.
    double TimeVolume(int level)
    {
        http::request<http::string_body> request{http::verb::put, "/api/v1/volume", 11};
        request.set(http::field::host, host_);
        request.set(http::field::content_type, "application/json");
        request.body() = "{\"level\":" + std::to_string(level) + "}";
        request.prepare_payload();
        request.keep_alive(true);
        http::response<http::string_body> response;
        beast::error_code ec;
        double start = Now();
        http::write(socket_, request, ec);
        if (!ec) http::read(socket_, buffer_, response, ec);
        double took = Now() - start;
        return !ec && response.result_int() == 204 ? took : -1;
    }

    // The body of a GET answered 200; nothing otherwise.
    std::optional<std::string> Get(const std::string& target)
    {
        http::request<http::string_body> request{http::verb::get, target, 11};
        request.set(http::field::host, host_);
        request.keep_alive(true);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        beast::error_code ec;
        http::write(socket_, request, ec);
        if (!ec) http::read(socket_, buffer_, parser, ec);
        if (ec || parser.get().result_int() != 200) return std::nullopt;
        return parser.get().body();
    }

  private:
    net::io_context io_;
    tcp::socket socket_{io_};
    beast::flat_buffer buffer_;
    std::string host_;
};

const int kManyEntries = 10000;

// Seconds until every title of the long playlist is in, asked as the page
// asks: 1,000 at a time, one page after the other, on one kept-alive
// connection; -1 when one failed.
// NOTE: from this program under Wine, a new connection per page (and ten
// pages at once) now and then got no answer for minutes while other
// clients were answered at once; a kept-alive connection never did.
double TimeAllTitles(unsigned short port)
{
    CommandClient client;
    if (!client.Connect(port)) return -1;
    double start = Now();
    for (int page = 0; page < kManyEntries / kPage; ++page) {
        std::optional<std::string> body =
            client.Get("/api/v1/playlist?offset=" + std::to_string(page * kPage) +
                       "&limit=" + std::to_string(kPage));
        if (!body || body->find("Entry " + std::to_string(page * kPage + kPage - 1) + "\"") ==
                         std::string::npos) {
            return -1;
        }
    }
    return Now() - start;
}

// Until the state names the player of this process id.
bool WaitForPlayer(unsigned short port, DWORD pid)
{
    for (int i = 0; i < 3000; ++i) {
        HttpCall call;
        call.target = "/api/v1/state";
        HttpReply reply = Http(port, call);
        nlohmann::json state = nlohmann::json::parse(reply.body, nullptr, false);
        if (state.is_object() && state["player"]["pid"] == pid &&
            state["playlist"]["count"] == kManyEntries)
            return true;
        Sleep(10);
    }
    return false;
}

// One title's round trip as a controller makes it (the request, then the
// window's title), 10,000 times one after the other: the messages' own
// cost of the long playlist, in the same conditions as its read. Seconds,
// or -1 when the endpoint is gone.
double TitleRoundTrips()
{
    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    if (endpoint == NULL) return -1;
    wchar_t title[512];
    double start = Now();
    for (int i = 0; i < kManyEntries; ++i) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(endpoint, MR_PL_ENTRY_TITLE, static_cast<WPARAM>(i), 0, SMTO_NORMAL,
                            1000, &ignored);
        GetWindowTextW(endpoint, title, 512);
    }
    return Now() - start;
}

// While 8 clients send commands without pause, each waiting for its answer:
// a page of 100 titles not read yet, then a page already read, and the
// commands' own times meanwhile.
struct UnderCommands {
    double newPage = -1;
    std::vector<double> readPages;
    std::vector<double> commands;
};

bool PagesUnderCommands(unsigned short port, UnderCommands& result)
{
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, sent{0};
    std::mutex mutex;
    std::vector<std::thread> senders;
    for (int c = 0; c < 8; ++c) {
        senders.emplace_back([&, c] {
            CommandClient client;
            if (!client.Connect(port)) return void(++failures);
            std::vector<double> mine;
            for (int i = 0; !stop; ++i) {
                double took = client.TimeVolume(60 + (c * 7 + i) % 40);
                if (took < 0) return void(++failures);
                mine.push_back(took);
                ++sent;
            }
            std::lock_guard<std::mutex> lock(mutex);
            result.commands.insert(result.commands.end(), mine.begin(), mine.end());
        });
    }
    // The pages start once every client has had a command answered.
    while (sent < 8 && failures == 0) Sleep(1);
    CommandClient reader;
    bool ok = failures == 0 && reader.Connect(port);
    if (ok) {
        double start = Now();
        std::optional<std::string> page = reader.Get("/api/v1/playlist?offset=2000&limit=100");
        ok = page && page->find("Entry 2099\"") != std::string::npos;
        result.newPage = Now() - start;
    }
    for (int i = 0; ok && i < 20; ++i) {
        double start = Now();
        std::optional<std::string> page = reader.Get("/api/v1/playlist?offset=2040&limit=5");
        ok = page && page->find("Entry 2044\"") != std::string::npos;
        result.readPages.push_back(Now() - start);
    }
    stop = true;
    for (std::thread& sender : senders) sender.join();
    return ok && failures == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 40;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::atoi(argv[2]);
    if (rounds <= 0 || (argc != 1 && argc != 3)) {
        std::fprintf(stderr, "usage: zentrel-web-watcher-bench [--rounds N]\n");
        return 2;
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string playlist = std::string(temp) + "zentrel-web-watcher-bench-" +
                           std::to_string(GetCurrentProcessId()) + ".m3u";
    if (!WritePlaylist(playlist)) return Fail("cannot write " + playlist);
    std::mt19937 random(42);
    std::vector<double> idle, reading;
    double pagesTook = 0;
    UnderCommands underCommands;
    {
        LoggingPlayer player(1);
        if (!player.Start(playlist)) return Fail("the stand-in player did not start");
        BackgroundProcess web;
        unsigned short port = StartWeb(web);
        if (port == 0) return Fail("zentrel-web did not start");
        CommandClient commands;
        if (!commands.Connect(port)) return Fail("cannot connect to zentrel-web");
        // The command alone.
        for (int i = 0; i < rounds; ++i) {
            double took = commands.TimeVolume(100 + i % 50);
            if (took < 0) return Fail("a command failed");
            idle.push_back(took);
            Sleep(std::uniform_int_distribution<unsigned>(0, 50)(random));
        }
        // The same while the three pages are read (titles are read once and
        // kept, so this can be done once per run): one command after another,
        // at random moments, until the pages are in.
        long titlesBefore = player.Titles();
        std::atomic<int> failed{0};
        std::atomic<int> pagesLeft{kEntries / kPage};
        double pagesStart = Now();
        std::vector<std::thread> pages;
        for (int page = 0; page < kEntries / kPage; ++page) {
            pages.emplace_back([&, page] {
                HttpCall call;
                call.target = "/api/v1/playlist?offset=" + std::to_string(page * kPage) +
                              "&limit=" + std::to_string(kPage);
                HttpReply reply = Http(port, call, 600000);
                if (reply.status != 200) {
                    ++failed;
                    std::fprintf(stderr, "page %d: %d %s\n", page, reply.status,
                                 reply.error.c_str());
                }
                --pagesLeft;
            });
        }
        while (player.Titles() == titlesBefore && Now() - pagesStart < 30) Sleep(1);
        for (int i = 0; pagesLeft == kEntries / kPage; ++i) {
            double took = commands.TimeVolume(50 + i % 50);
            if (took < 0) return Fail("a command failed");
            if (pagesLeft == kEntries / kPage) reading.push_back(took);
            Sleep(std::uniform_int_distribution<unsigned>(0, 50)(random));
        }
        for (std::thread& page : pages) page.join();
        pagesTook = Now() - pagesStart;
        if (failed != 0) return Fail("a page failed");
        web.Stop(0);
    }
    DeleteFileA(playlist.c_str());

    // The long playlist, fresh and after the player restarted.
    std::string longPlaylist = std::string(temp) + "zentrel-web-watcher-bench-long-" +
                               std::to_string(GetCurrentProcessId()) + ".m3u";
    if (!WritePlaylist(longPlaylist, kManyEntries)) return Fail("cannot write " + longPlaylist);
    double fresh = 0, restarted = 0, roundTrip = 0;
    {
        BackgroundProcess web;
        auto player = std::make_unique<BackgroundProcess>();
        if (!player->Start("standin-player.exe", "--playlist " + QuoteArgument(longPlaylist)) ||
            !player->WaitForLine("ready")) {
            return Fail("the stand-in player did not start");
        }
        unsigned short port = StartWeb(web);
        if (port == 0) return Fail("zentrel-web did not start");
        if (!WaitForPlayer(port, player->ProcessId())) return Fail("no state of the long playlist");
        fresh = TimeAllTitles(port);
        roundTrip = TitleRoundTrips();
        player->Stop();
        player = std::make_unique<BackgroundProcess>();
        if (!player->Start("standin-player.exe", "--playlist " + QuoteArgument(longPlaylist)) ||
            !player->WaitForLine("ready")) {
            return Fail("the stand-in player did not start again");
        }
        if (!WaitForPlayer(port, player->ProcessId())) return Fail("no state after the restart");
        restarted = TimeAllTitles(port);
        web.Stop(0);
        // Pages while 8 clients send commands, on a zentrel-web of its own
        // that has read no title yet.
        BackgroundProcess another;
        unsigned short anotherPort = StartWeb(another);
        if (anotherPort == 0) return Fail("zentrel-web did not start again");
        if (!PagesUnderCommands(anotherPort, underCommands)) {
            return Fail("the pages while 8 clients sent commands failed");
        }
        another.Stop(0);
        player->Stop();
    }
    DeleteFileA(longPlaylist.c_str());
    if (fresh < 0 || restarted < 0 || roundTrip < 0)
        return Fail("the long playlist's titles failed");

    if (reading.empty()) return Fail("the pages were read before a command could be timed");

    double worst = *std::max_element(reading.begin(), reading.end());
    std::printf("zentrel-web watcher benchmark (%s; %d entries)\n\n", Platform().c_str(), kEntries);
    std::printf("  %-54s %10s  %s\n", "measure", "value", "target");
    std::printf("  %-54s %7.1f ms\n", "PUT /api/v1/volume alone, median", Median(idle) * 1e3);
    std::printf("  %-54s %7.1f ms\n", "PUT /api/v1/volume alone, slowest",
                *std::max_element(idle.begin(), idle.end()) * 1e3);
    std::printf("  %-54s %7.1f ms  <= 50 ms %s\n",
                "PUT /api/v1/volume while 3,000 titles are read, median", Median(reading) * 1e3,
                Median(reading) * 1e3 <= 50 ? "met" : "MISSED");
    std::printf("  %-54s %7.1f ms  <= 50 ms %s\n", "  the same, slowest", worst * 1e3,
                worst * 1e3 <= 50 ? "met" : "MISSED");
    std::printf("  %-54s %7.0f ms\n", "three 1,000-title pages, all read", pagesTook * 1e3);
    double readPage = Median(underCommands.readPages);
    double commandMedian = Median(underCommands.commands);
    std::printf("  %-54s %7.1f ms  <= 100 ms %s\n",
                "8 clients sending commands: a page already read, median", readPage * 1e3,
                readPage <= 0.1 ? "met" : "MISSED");
    std::printf(
        "  %-54s %7.1f ms\n", "  the same, slowest",
        *std::max_element(underCommands.readPages.begin(), underCommands.readPages.end()) * 1e3);
    std::printf("  %-54s %7.0f ms  <= 2000 ms %s\n", "  a new page of 100 titles",
                underCommands.newPage * 1e3, underCommands.newPage <= 2 ? "met" : "MISSED");
    std::printf("  %-54s %7.1f ms  <= 50 ms %s\n", "  their commands meanwhile, median",
                commandMedian * 1e3, commandMedian <= 0.05 ? "met" : "MISSED");
    std::printf("  %-54s %7.0f ms\n", "10,000 title round trips, one after the other",
                roundTrip * 1e3);
    std::printf("  %-54s %7.0f ms  <= 3000 ms %s\n", "10,000 titles, fresh", fresh * 1e3,
                fresh <= 3 ? "met" : "MISSED");
    std::printf("  %-54s %7.0f ms  <= 3000 ms %s\n", "10,000 titles after a player restart",
                restarted * 1e3, restarted <= 3 ? "met" : "MISSED");
    std::printf("\n  %d commands alone, %zu while the titles were read, %zu from the 8 clients\n",
                rounds, reading.size(), underCommands.commands.size());
    return 0;
}
