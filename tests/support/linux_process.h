// Freezing a program of a test as a hung one is frozen: SIGSTOP to its Linux
// process under Wine, which stops every thread of it at once, and SIGCONT
// to thaw it. Only under Wine (the Linux side runs /bin/sh).
#pragma once

#include <string>
#include <vector>

// Sends signal ("STOP", "CONT") to every Linux process of this program's
// Wine prefix whose command line holds each of words, and returns how many got it (-1 when the
// shell could not be started or did not report within timeoutMs).
int SignalLinuxProcesses(const std::vector<std::string>& words, const std::string& signal,
                         unsigned timeoutMs = 30000);

// Stops the processes for its lifetime: thawed on every way out of a test.
class FrozenProcesses {
  public:
    explicit FrozenProcesses(std::vector<std::string> words);
    ~FrozenProcesses();
    FrozenProcesses(const FrozenProcesses&) = delete;
    FrozenProcesses& operator=(const FrozenProcesses&) = delete;

    // How many were stopped.
    int Count() const
    {
        return count_;
    }
    // Thaws them now; the destructor then does nothing.
    void Thaw();

  private:
    std::vector<std::string> words_;
    int count_ = 0;
    bool frozen_ = false;
};
