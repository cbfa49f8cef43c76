/*
 * Starts programs with posix_spawnp, collects what they print through pipes and ends them by
 * signalling their process group. RunProgram does this in one blocking call: it polls stdout and
 * stderr, kills the group once the time is up, then reaps. Child leaves the program running while
 * a thread of its own splits the merged output into lines_, which the waiting methods read under
 * mutex_. The exit state is not covered by that lock, so the calls that reap belong on one thread.
 */
#include "testkit/linux_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

extern char** environ;

namespace zentrel::test {

namespace {

// The pointers borrow the strings of argv, which must outlive them. The closing nullptr is needed
// because posix_spawnp takes no count.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv with stdout and stderr going to the given descriptors, in a
// process group of its own, with stdin from /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, int output, int errors)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but a descriptor made by dup2 does not inherit that flag: 1
    // and 2 stay open in the program while the originals close at its exec.
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why callers can signal
    // kill(-pid).
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    std::vector<char*> pointers = ArgumentPointers(argv);
    const int error =
        posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int ExitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = Spawn(argv, out[1], err[1]);
    // While the parent still held the write ends, read() would never report the end of the output.
    close(out[1]);
    close(err[1]);

    RunResult result;
    // Both pipes are watched at once: a program that filled one while the parent waited on the
    // other would block for good.
    std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::string* texts[] = {&result.output, &result.errors};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool killed = false;
    for (int open = 2; open > 0;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            kill(-pid, SIGKILL);
            killed = true;
        }
        // Before the kill, a poll that times out goes round again to reach it. Afterwards the rest
        // of the output is still drained, and a second of silence ends the loop in case a process
        // outside the group holds a pipe open.
        if (poll(fds.data(), fds.size(), killed ? 1000 : static_cast<int>(left.count())) <= 0) {
            if (killed) break;
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll() skips negative descriptors, so the other stream is followed alone until
                // it ends too.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = killed ? -1 : ExitCodeOf(status);
    return result;
}

Child::Child(const std::vector<std::string>& argv)
{
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = Spawn(argv, pipe[1], pipe[1]);
    close(pipe[1]);
    output_ = pipe[0];
    // Started last, since ReadLines uses output_ from its first round.
    reader_ = std::thread([this] { ReadLines(); });
}

Child::~Child()
{
    // The reader uses output_ until it is joined, so the descriptor is closed last. The join may
    // take one poll of 100 ms, after which the thread sees stopReading_.
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopReading_ = true;
    }
    reader_.join();
    close(output_);
}

void Child::ReadLines()
{
    // Holds the text after the last newline between reads: "a\r\nb" yields the line "a" and keeps
    // "b" until its newline comes.
    std::string partial;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopReading_) return;
        }
        // Wine's helper processes may hold the pipe open after the program
        // ends: poll with a time limit rather than wait for its end.
        pollfd fd{output_, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) {
            // poll() reports a pipe at its end immediately, so without this pause the loop would
            // spin.
            std::this_thread::sleep_for(20ms);  // ended; wait for the destructor
            continue;
        }
        partial.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            std::string line = partial.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(std::move(line));
            partial.erase(0, end + 1);
        }
        arrived_.notify_all();
    }
}

std::optional<std::string> Child::WaitForLine(
    const std::function<bool(const std::string&)>& matches, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Lives outside the predicate, so a wake-up tests just the lines that are new. The predicate
    // runs with mutex_ held: matches must not call Lines() or another method that locks it.
    std::size_t checked = 0;
    std::optional<std::string> found;
    arrived_.wait_for(lock, timeout, [&] {
        for (; checked < lines_.size(); ++checked) {
            if (matches(lines_[checked])) {
                found = lines_[checked];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::string> Child::WaitForLineWith(const std::string& text,
                                                  std::chrono::milliseconds timeout)
{
    return WaitForLine(
        [&](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
}

std::vector<std::string> Child::Lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool Child::Reap(bool block)
{
    // A reaped pid can be given to another process, so it must not be waited for again.
    if (ended_) return true;
    int status = 0;
    if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    ended_ = true;
    exitCode_ = ExitCodeOf(status);
    return true;
}

std::optional<int> Child::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reaping comes before the look at the clock, so even a timeout of zero notices a program that
    // has already ended.
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return exitCode_;
}

void Child::Stop(std::chrono::milliseconds grace)
{
    if (!ended_) {
        kill(-pid_, SIGINT);
        WaitForExit(grace);
    }
    Kill();
}

void Child::Kill()
{
    // The whole group, even when its first process has ended: under Wine
    // the program outlives wine-run only by mistake, but then it must go.
    kill(-pid_, SIGKILL);
    // Blocks until the killed program is collected, so that no zombie stays behind; returns at
    // once if WaitForExit has reaped it.
    Reap(true);
}

}  // namespace zentrel::test
