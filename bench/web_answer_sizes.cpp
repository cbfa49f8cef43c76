// The bytes zentrel-web sends: a 1,000-title playlist page and each of the
// page's files, plain and gzip-compressed as a client that asks gets them
// (docs/performance.md). Sizes, not times: the same on every machine.
#include <cstdio>
#include <string>

#include "tools/web/api/api.h"
#include "tools/web/api/page_files.h"
#include "tools/web/http/compression.h"
#include "tools/web/http/server_limits.h"

using namespace zentrel::web;

namespace {

// Titles with the variety of a real library: a few hundred artists, words
// that repeat as they do in song titles, numbers that do not.
std::string Title(int i)
{
    static const char* const kWords[] = {"Harbour", "Lights", "Slow",  "Tide",   "Northern",
                                         "Glass",   "River",  "Ember", "Static", "Orchard",
                                         "Velvet",  "Signal", "Paper", "Moons",  "Winter"};
    const int words = sizeof kWords / sizeof kWords[0];
    unsigned seed = 2654435761u * static_cast<unsigned>(i + 1);
    return "Artist " + std::to_string(seed % 331) + " - " + kWords[(seed >> 8) % words] + " " +
           kWords[(seed >> 16) % words] + " (" + std::to_string(1960 + (seed >> 4) % 60) + ")";
}

void Row(const std::string& what, const HttpResponse& plain)
{
    HttpResponse sent = plain;
    EncodeForClient(sent, true, ServerLimits().compressFromBytes, nullptr);
    std::printf("  %-40s %9zu %9zu  %5.1f %%\n", what.c_str(), plain.body.size(), sent.body.size(),
                100.0 * sent.body.size() / plain.body.size());
}

}  // namespace

int main()
{
    std::printf("  %-40s %9s %9s  %7s\n", "answer", "plain", "gzip", "of plain");
    PlaylistPage page;
    page.running = true;
    page.count = 1000;
    for (int i = 0; i < 1000; ++i) page.entries.push_back({i, Title(i)});
    HttpResponse prepared;
    prepared.Set("Content-Type", "application/json");
    Row("GET /api/v1/playlist?limit=1000", PlaylistResponse(page, prepared));

    HttpResponse all;
    all.Set("Content-Type", "text/plain");
    size_t plainTotal = 0, sentTotal = 0;
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        const PageFile& file = kPageFiles[i];
        HttpRequest request;
        request.method = "GET";
        request.target = std::string("/") + file.name;
        request.headers = {{"host", "127.0.0.1"}};
        request.fromLoopback = true;
        HttpResponse answer = HandleRequest(request, ApiSettings(), StateSnapshot()).response;
        Row(request.target, answer);
        HttpResponse sent = answer;
        EncodeForClient(sent, true, ServerLimits().compressFromBytes, nullptr);
        plainTotal += answer.body.size();
        sentTotal += sent.body.size();
    }
    std::printf("  %-40s %9zu %9zu  %5.1f %%\n", "the page's files together", plainTotal, sentTotal,
                100.0 * sentTotal / plainTotal);
    return 0;
}
