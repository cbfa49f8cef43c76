// zentrel-web.exe as people run it, against the stand-in player with the
// real plug-in: the program and the player are separate processes, the
// test a client over loopback, and the player's log tells what reached it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/child_process.h"
#include "testkit/http_client.h"

// The picture's bytes (any bytes do: the plug-in names the file by its
// name, and the program serves it as it is).
extern const char kPictureBytes[];

// Waits for a line of the program's output, from the offset from on, that
// starts with prefix and returns it whole; empty when none came within
// timeoutMs.
std::string WaitForLineStartingWith(BackgroundProcess& process, const std::string& prefix,
                                    DWORD timeoutMs = 20000, size_t from = 0);

// Polls GET /api/v1/state until check holds for its JSON (true), or
// timeoutMs passes (false).
bool WaitForState(unsigned short port, const std::function<bool(const nlohmann::json&)>& check,
                  DWORD timeoutMs = 10000);

nlohmann::json State(unsigned short port);

class WebTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the player (with --log) on the playlist.
    void StartPlayer();
    void StopPlayer();
    // Starts zentrel-web with these options (again, after web.Stop); fills
    // port and webStartedAt.
    void StartWeb(const std::string& options = "--listen 127.0.0.1:0 --poll 100");

    // The commands and set-requests the player received since the last call
    // (or since it started), in order, e.g. "sent command 40048",
    // "sent request 122(100)"; the watcher's queries are left out.
    std::vector<std::string> PlayerActions();

    // Waits, at most 30 s, until the player has answered `count` more
    // requests from now on: the watcher has asked it that often.
    bool WaitForPlayerRequests(size_t count);

    std::string folder;        // the test's own temporary folder
    std::string picture;       // the album picture's path
    BackgroundProcess player;  // used under playerMutex only
    std::mutex playerMutex;
    std::thread drain;
    std::atomic<bool> draining{false};
    BackgroundProcess web;
    unsigned short port = 0;
    size_t webStartedAt = 0;  // where this run's output begins in web.Output()
    size_t actionsSeen = 0;
};
