// The stand-in player with --log, for the benchmarks: its log is read all
// the time (a full pipe would stop the player) and counted, one line per
// request the plug-in makes of the player.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "testkit/child_process.h"

class LoggingPlayer {
  public:
    // readEveryMs: how often the log is read; short where a benchmark waits
    // for the first request of a kind, longer where it only counts.
    explicit LoggingPlayer(DWORD readEveryMs) : readEveryMs_(readEveryMs) {}

    bool Start(const std::string& playlist)
    {
        if (!process_.Start("standin-player.exe",
                            "--log --play --playlist " + QuoteArgument(playlist))) {
            return false;
        }
        if (!process_.WaitForLine("ready")) return false;
        reading_ = true;
        reader_ = std::thread([this] {
            size_t counted = 0;  // the log up to here is counted, in whole lines
            while (reading_) {
                process_.ReadOutput();
                const std::string& log = process_.Output();
                for (size_t end; (end = log.find('\n', counted)) != std::string::npos;
                     counted = end + 1) {
                    ++lines_;
                    size_t title = log.find(kTitleRequest, counted);
                    if (title != std::string::npos && title < end) ++titles_;
                    for (const char* text : kTextRequests) {
                        size_t at = log.find(text, counted);
                        if (at != std::string::npos && at < end) ++texts_;
                    }
                }
                Sleep(readEveryMs_);
            }
        });
        return true;
    }

    ~LoggingPlayer()
    {
        reading_ = false;
        if (reader_.joinable()) reader_.join();
        process_.Stop();
    }

    long Lines() const
    {
        return lines_;
    }
    // Playlist title requests (212).
    long Titles() const
    {
        return titles_;
    }

    // Requests that a text costs (a file name, a title, a tag: 20-120 us
    // each on the player's thread, against about 1 us for a number).
    long Texts() const
    {
        return texts_;
    }

  private:
    inline static const std::string kTitleRequest = "sent request 212(";
    inline static const char* const kTextRequests[] = {"sent request 211(", "sent request 212(",
                                                       "sent request 290("};

    DWORD readEveryMs_;
    BackgroundProcess process_;
    std::thread reader_;
    std::atomic<bool> reading_{false};
    std::atomic<long> lines_{0};
    std::atomic<long> titles_{0};
    std::atomic<long> texts_{0};
};
