// Programs that a test runs: to completion (playerctl, dbus-send), or
// beside it (the stand-in player and zentrel-web under Wine, zentrel-mpris).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrel::test {

using namespace std::chrono_literals;

struct RunResult {
    int exitCode = -1;  // -1: killed at the time limit, or by a signal
    std::string output;
    std::string errors;
};

// Runs argv[0] (looked up in PATH) and waits for it to end.
RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 20s);

// A program running in a process group of its own, so that stopping it
// also stops what it started (wine-run and the Windows program). Its
// stdout and stderr are read together, line by line, as they come.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits until a line for which matches() is true has arrived (or has
    // already); that line, or nullopt when the time ran out first.
    std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& matches,
                                           std::chrono::milliseconds timeout = 20s);
    // The same for a line that contains text.
    std::optional<std::string> WaitForLineWith(const std::string& text,
                                               std::chrono::milliseconds timeout = 20s);

    // Every line so far, without line ends ("\r\n" from Windows programs too).
    std::vector<std::string> Lines() const;

    // The exit code once the program has ended by itself; nullopt if it
    // still runs after timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

    // The process that was started, which leads its process group.
    pid_t Pid() const
    {
        return pid_;
    }

    // SIGINT to the group, and SIGKILL if it still runs after grace.
    void Stop(std::chrono::milliseconds grace = 3s);
    void Kill();

  private:
    void ReadLines();
    bool Reap(bool block);

    pid_t pid_ = -1;
    int output_ = -1;
    std::optional<int> exitCode_;
    bool ended_ = false;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    bool stopReading_ = false;
    std::thread reader_;
};

}  // namespace zentrel::test
