// The systemd user units (tools/systemd) and the desktop file of
// tools/mpris as a user's
// session runs them, without systemd (there is none here): in a Wine prefix
// of the test's own where the release's installer ran silently into a
// player folder, each unit's command lines run as systemd would run them,
// each unit in a cgroup of its own (v1, /sys/fs/cgroup/cpu), and stopping a
// unit signals every process of its group, as systemd does.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/linux_child.h"
#include "support/eventually.h"

namespace zentrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = ZENTREL_SOURCE_DIR;
const std::string kWindowsBuildDir = WINDOWS_BUILD_DIR;
const fs::path kUnitsDir = kSourceDir + "/tools/systemd";
const fs::path kCgroupRoot = "/sys/fs/cgroup/cpu";

// What a unit file says, as far as these tests need it.
struct Unit {
    std::string name;
    std::vector<std::string> required;
    std::map<std::string, std::string> environment;
    std::vector<std::string> assertEnvironment;
    std::string type = "simple";
    std::vector<int> successExitStatus{0};
    // Each command with whether a failure of it counts ('-' before it: not).
    struct Command {
        std::vector<std::string> argv;
        bool mayFail = false;
    };
    std::vector<Command> startPre, start, startPost;  // ExecStartPre, ExecStart, ExecStartPost
};

// A value without the quotes around it, single or double, as systemd
// reads Environment= and EnvironmentFile= lines.
std::string Unquoted(std::string text)
{
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// KEY=VALUE lines, as Environment= and EnvironmentFile= give them.
void Assign(std::map<std::string, std::string>& environment, const std::string& assignment)
{
    const std::string text = Unquoted(assignment);
    if (text.empty() || text[0] == '#' || text[0] == ';') return;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos)
        environment[text.substr(0, equals)] = Unquoted(text.substr(equals + 1));
}

// A command line as systemd reads it: words split at spaces outside quotes
// (the quotes go), "${VAR}" replaced by its value within its word, "$$" a
// dollar sign; a leading '-' lets the command fail.
Unit::Command CommandLine(const std::string& line,
                          const std::map<std::string, std::string>& environment)
{
    Unit::Command command;
    std::size_t at = 0;
    if (line.rfind('-', 0) == 0) {
        command.mayFail = true;
        at = 1;
    }
    std::optional<std::string> word;
    char quote = 0;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (!quote && (c == ' ' || c == '\t')) {
            if (word) command.argv.push_back(*word);
            word.reset();
            continue;
        }
        if (!word) word.emplace();
        if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (line.compare(at, 2, "$$") == 0) {
            *word += '$';
            ++at;
        } else if (line.compare(at, 2, "${") == 0 && line.find('}', at) != std::string::npos) {
            const std::size_t end = line.find('}', at);
            const auto value = environment.find(line.substr(at + 2, end - at - 2));
            if (value != environment.end()) *word += value->second;
            at = end;
        } else {
            *word += c;
        }
    }
    if (word) command.argv.push_back(*word);
    return command;
}

Unit LoadUnit(const std::string& name, const fs::path& home)
{
    Unit unit;
    unit.name = name;
    std::ifstream file(kUnitsDir / name);
    EXPECT_TRUE(file) << "no unit " << name;
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        lines.emplace_back(line.substr(0, equals),
                           Replace(line.substr(equals + 1), "%h", home.string()));
    }
    // Environment first, then the files, which override it (systemd's
    // rule, whatever the order of the lines); then the commands.
    for (const auto& [key, value] : lines) {
        if (key == "Environment") Assign(unit.environment, value);
        if (key == "Requires") unit.required.push_back(value);
        if (key == "Type") unit.type = value;
        if (key == "AssertEnvironment") unit.assertEnvironment.push_back(value);
        if (key == "SuccessExitStatus") {
            std::istringstream codes(value);
            for (int code; codes >> code;) unit.successExitStatus.push_back(code);
        }
    }
    for (const auto& [key, value] : lines) {
        if (key != "EnvironmentFile") continue;
        std::ifstream environmentFile(value[0] == '-' ? value.substr(1) : value);
        for (std::string line; std::getline(environmentFile, line);) Assign(unit.environment, line);
    }
    for (const auto& [key, value] : lines) {
        if (key == "ExecStartPre") unit.startPre.push_back(CommandLine(value, unit.environment));
        if (key == "ExecStart") unit.start.push_back(CommandLine(value, unit.environment));
        if (key == "ExecStartPost") unit.startPost.push_back(CommandLine(value, unit.environment));
    }
    return unit;
}

// The PIDs in a cgroup.
std::vector<pid_t> GroupProcesses(const fs::path& group)
{
    std::vector<pid_t> pids;
    std::ifstream procs(group / "cgroup.procs");
    for (pid_t pid; procs >> pid;) pids.push_back(pid);
    return pids;
}

// Runs a program that may start Wine's helper processes, which would hold
// a pipe open long after it ends: its output goes through files instead.
RunResult RunWithFiles(std::vector<std::string> argv, const fs::path& folder,
                       std::chrono::milliseconds timeout = 120s)
{
    static int serial = 0;
    const fs::path out = folder / ("run-" + std::to_string(++serial) + ".out");
    const fs::path err = fs::path(out).replace_extension(".err");
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"", "sh",
                 out.string(), err.string()});
    RunResult result = RunProgram(argv, timeout);
    auto read = [](const fs::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    result.output = read(out);
    result.errors = read(err);
    return result;
}

class MprisUnits : public ::testing::Test {
  protected:
    // The prefix with the player installed, made once for the suite.
    static void SetUpTestSuite()
    {
        home_ = new fs::path(fs::temp_directory_path() /
                             ("zentrel-units-" + std::to_string(::getpid())));
        fs::create_directories(*home_);
        // The environment that the units and Wine see: this user's home is
        // the test's, and so is the prefix, with the units' default name.
        for (const char* name : {"HOME", "WINEPREFIX", "WINEARCH", "WINEDLLOVERRIDES"}) {
            const char* value = std::getenv(name);
            (*saved_)[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("HOME", home_->c_str(), 1);
        ::setenv("WINEPREFIX", (*home_ / ".wine").c_str(), 1);
        ::setenv("WINEARCH", "win32", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);

        const fs::path prefix = *home_ / ".wine";
        RunResult init =
            RunProgram({kSourceDir + "/cmake/wine-prefix-init", prefix.string()}, 120s);
        ASSERT_EQ(init.exitCode, 0) << init.errors;

        // The player in a folder of its own, which the units' settings file
        // names (the installer's /D= takes no quotes, which Wine would add
        // to a folder with spaces such as the default one), and the
        // installer run on it.
        const fs::path playerDir = prefix / "drive_c/Winamp";
        fs::create_directories(*home_ / ".config/zentrel-remote");
        std::ofstream(*home_ / ".config/zentrel-remote/wine.env")
            << "WINEPREFIX=" << prefix.string() << "\n"
            << "ZENTREL_PLAYER_DIR=\"" << playerDir.string() << "\"\n";
        fs::create_directories(playerDir);
        fs::copy_file(kWindowsBuildDir + "/bin/standin-player.exe", playerDir / "winamp.exe");
        std::optional<fs::path> setup;
        for (const auto& entry : fs::directory_iterator(kWindowsBuildDir + "/dist")) {
            if (entry.path().string().find("-setup.exe") != std::string::npos) setup = entry.path();
        }
        ASSERT_TRUE(setup) << "no installer in " << kWindowsBuildDir << "/dist";
        RunResult install = RunWithFiles({"wine", setup->string(), "/S", "/D=C:\\Winamp"}, *home_);
        ASSERT_EQ(install.exitCode, 0) << install.errors;
        ASSERT_TRUE(fs::exists(playerDir / "Plugins/ZentrelRemote/zentrel-web.exe"));

        // As after a reboot: no Wine server, so that the units start it.
        RunProgram({"wineserver", "-k"});
        RunProgram({"wineserver", "-w"}, 60s);
    }

    static void TearDownTestSuite()
    {
        RunProgram({"wineserver", "-k"});
        RunProgram({"wineserver", "-w"}, 60s);
        for (const auto& [name, value] : *saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        fs::remove_all(*home_, ignored);
        delete home_;
        home_ = nullptr;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& [name, child] : running_) {
                for (const std::string& line : child->Lines())
                    std::cerr << name << ": " << line << "\n";
            }
            for (const std::string& line : player_ ? player_->Lines() : std::vector<std::string>())
                std::cerr << "player: " << line << "\n";
        }
        player_.reset();
        for (auto& [name, child] : running_) child.reset();
        for (const fs::path& group : groups_) {
            StopGroup(group, SIGKILL);
            std::error_code ignored;
            fs::remove(group, ignored);
        }
        // Every unit's processes are gone; the prefix's server is ended by
        // the next test's start or the suite's end.
        RunProgram({"wineserver", "-k"});
        RunProgram({"wineserver", "-w"}, 60s);
    }

    // Starts a unit after those it requires, each in a cgroup of its own,
    // as systemd would: its assertions, ExecStartPre, ExecStart (one
    // program beside the test for Type=simple; each to its end for oneshot
    // and forking), ExecStartPost, with the user manager's environment
    // (the test's, without DISPLAY when managerHasDisplay_ is false) and
    // the unit's own. A failure says which step failed and why.
    // The web unit listens on a free port instead of 8642, which another
    // program on this machine may hold.
    ::testing::AssertionResult StartUnit(const std::string& name)
    {
        const Unit unit = LoadUnit(name, *home_);
        for (const std::string& required : unit.required) {
            if (::testing::AssertionResult started = StartUnit(required); !started) return started;
        }
        for (const std::string& variable : unit.assertEnvironment) {
            if (!unit.environment.count(variable) &&
                !(std::getenv(variable.c_str()) && (variable != "DISPLAY" || managerHasDisplay_)))
                return ::testing::AssertionFailure()
                       << name << ": AssertEnvironment=" << variable << " not met";
        }
        const fs::path group = kCgroupRoot / ("zentrel-test-" + std::to_string(::getpid()) + "-" +
                                              name.substr(0, name.find('.')));
        fs::create_directory(group);
        groups_.push_back(group);
        groupOf_[name] = group;
        auto inGroup = [&](std::vector<std::string> command) {
            for (std::string& word : command) word = Replace(word, "127.0.0.1:8642", "127.0.0.1:0");
            std::vector<std::string> prefix{"/bin/sh", "-c",
                                            "echo $$ > \"$0/cgroup.procs\" && exec \"$@\"",
                                            group.string(), "/usr/bin/env"};
            if (!managerHasDisplay_) prefix.insert(prefix.end(), {"-u", "DISPLAY"});
            for (const auto& [key, value] : unit.environment) prefix.push_back(key + "=" + value);
            command.insert(command.begin(), prefix.begin(), prefix.end());
            return command;
        };
        // A command run to its end; exit codes beyond 0 that count as success.
        auto run = [&](const Unit::Command& command, const char* step,
                       const std::vector<int>& success) -> ::testing::AssertionResult {
            const RunResult result = RunWithFiles(inGroup(command.argv), *home_);
            if (command.mayFail ||
                std::find(success.begin(), success.end(), result.exitCode) != success.end())
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << name << ": " << step << " " << command.argv[0] << " exited with "
                   << result.exitCode << ": " << result.errors;
        };
        for (const auto& command : unit.startPre) {
            if (auto ran = run(command, "ExecStartPre", {0}); !ran) return ran;
        }
        if (unit.type == "simple") {
            if (unit.start.size() != 1u)
                return ::testing::AssertionFailure() << name << ": not one ExecStart";
            running_[name] = std::make_unique<Child>(inGroup(unit.start[0].argv));
        } else if (unit.type == "oneshot" || unit.type == "forking") {
            // A forking unit's start command is a control process, for which
            // SuccessExitStatus does not count.
            for (const auto& command : unit.start) {
                if (auto ran =
                        run(command, "ExecStart",
                            unit.type == "oneshot" ? unit.successExitStatus : std::vector<int>{0});
                    !ran)
                    return ran;
            }
        } else {
            return ::testing::AssertionFailure()
                   << name << ": Type=" << unit.type << " unknown here";
        }
        for (const auto& command : unit.startPost) {
            if (auto ran = run(command, "ExecStartPost", {0}); !ran) return ran;
        }
        return ::testing::AssertionSuccess();
    }

    // What systemd does to stop a unit: the signal to every process of
    // its group; true once the group is empty.
    static bool StopGroup(const fs::path& group, int signal)
    {
        for (pid_t pid : GroupProcesses(group)) ::kill(pid, signal);
        return Eventually([&] { return GroupProcesses(group).empty(); }, 20s);
    }

    // zentrel-web's address from its line "listening on http://...".
    std::string WebUrl()
    {
        Child& web = *running_.at("zentrel-web.service");
        const std::optional<std::string> line = web.WaitForLine(
            [&](const std::string& l) {
                return l.find("listening on http://") != std::string::npos;
            },
            60s);
        if (!line) return "";
        return line->substr(line->find("http://"),
                            line->find('/', line->find("http://") + 7) - line->find("http://") + 1);
    }

    // The player started as the desktop file's Exec starts it, outside
    // every unit.
    void StartPlayerFromTheDesktopFile()
    {
        std::ifstream desktop(kSourceDir + "/tools/mpris/zentrel-remote-player.desktop");
        std::string exec;
        for (std::string line; std::getline(desktop, line);) {
            if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
        }
        ASSERT_EQ(exec, "zentrel-player");
        player_ = std::make_unique<Child>(
            std::vector<std::string>{kSourceDir + "/tools/mpris/zentrel-player", "--playlist",
                                     kSourceDir + "/samples/playlist.m3u", "--log", "--play",
                                     // The stand-in looks for plug-ins beside itself unless told.
                                     "--plugins", "C:\\Winamp\\Plugins"});
        ASSERT_TRUE(player_->WaitForLine([](const std::string& l) { return l == "ready"; }, 60s))
            << "the player did not start";
    }

    static fs::path* home_;
    static std::map<std::string, std::optional<std::string>>* saved_;
    std::vector<fs::path> groups_;
    std::map<std::string, fs::path> groupOf_;
    std::map<std::string, std::unique_ptr<Child>> running_;
    std::unique_ptr<Child> player_;
    bool managerHasDisplay_ = true;
};

fs::path* MprisUnits::home_ = nullptr;
std::map<std::string, std::optional<std::string>>* MprisUnits::saved_ =
    new std::map<std::string, std::optional<std::string>>;

TEST_F(MprisUnits, ZentrelWebRunsFromWhereTheInstallerPutsIt)
{
    ASSERT_TRUE(StartUnit("zentrel-web.service"));
    const std::string url = WebUrl();
    ASSERT_FALSE(url.empty()) << "zentrel-web did not start from the unit's command line";
    const RunResult state = RunProgram({"curl", "-s", url + "api/v1/state"});
    EXPECT_NE(state.output.find("\"revision\""), std::string::npos) << state.output;
}

// The player started after zentrel-web joins the prefix's server; stopping
// zentrel-web's unit must leave that server, and so the player, running.
TEST_F(MprisUnits, StoppingZentrelWebLeavesThePlayerRunning)
{
    ASSERT_TRUE(StartUnit("zentrel-web.service"));
    const std::string url = WebUrl();
    ASSERT_FALSE(url.empty());
    StartPlayerFromTheDesktopFile();
    ASSERT_TRUE(Eventually([&] {
        return RunProgram({"curl", "-s", url + "api/v1/state"}).output.find("\"running\":true") !=
               std::string::npos;
    })) << "zentrel-web did not find the player";

    const fs::path webGroup = groupOf_.at("zentrel-web.service");
    ASSERT_FALSE(GroupProcesses(webGroup).empty());
    if (!StopGroup(webGroup, SIGINT)) {
        ASSERT_TRUE(StopGroup(webGroup, SIGKILL));
    }

    // The player still answers its remote: its server still runs.
    const RunResult status =
        RunWithFiles({"wine", kWindowsBuildDir + "/bin/remotectl.exe", "status"}, *home_);
    EXPECT_EQ(status.exitCode, 0) << status.output << status.errors;
    EXPECT_NE(status.output.find("Playing"), std::string::npos) << status.output;
    EXPECT_FALSE(player_->WaitForExit(0ms)) << "the player ended with zentrel-web";
}

// The player open first, its Wine server running before the units start
// (a user enables them with the player open): they join that server.
TEST_F(MprisUnits, TheUnitsStartWhenThePlayerAlreadyRuns)
{
    StartPlayerFromTheDesktopFile();
    ASSERT_TRUE(StartUnit("zentrel-web.service"));
    const std::string url = WebUrl();
    ASSERT_FALSE(url.empty());
    EXPECT_TRUE(Eventually([&] {
        return RunProgram({"curl", "-s", url + "api/v1/state"}).output.find("\"running\":true") !=
               std::string::npos;
    })) << "zentrel-web did not find the player";
}

// A user manager without DISPLAY: Wine started there would leave the
// prefix's desktop without its explorer, where no program can make a
// window until the server ends. The units refuse to start instead, and
// the player, started from the desktop, runs.
TEST_F(MprisUnits, WithoutADisplayTheUnitsDoNotStartAndThePrefixStaysWhole)
{
    managerHasDisplay_ = false;
    EXPECT_FALSE(StartUnit("zentrel-web.service"));
    EXPECT_EQ(running_.count("zentrel-web.service"), 0u) << "zentrel-web started";
    managerHasDisplay_ = true;
    StartPlayerFromTheDesktopFile();
}

// wine.env naming only a prefix other than ~/.wine, in single quotes
// (systemd strips them): the launcher and the units find the player in
// that prefix's default folder alike.
TEST_F(MprisUnits, APrefixNamedAloneServesTheLauncherAndTheUnitsAlike)
{
    const fs::path usual = *home_ / ".wine";
    const fs::path elsewhere = *home_ / "prefix-elsewhere";
    const fs::path settings = *home_ / ".config/zentrel-remote/wine.env";
    std::ifstream saved(settings);
    const std::string savedSettings((std::istreambuf_iterator<char>(saved)),
                                    std::istreambuf_iterator<char>());
    fs::rename(usual, elsewhere);
    struct Restore {
        std::function<void()> run;
        ~Restore()
        {
            run();
        }
    } restore{[&] {
        // The prefix's programs end with its server, before it moves back.
        RunProgram({"env", "WINEPREFIX=" + elsewhere.string(), "wineserver", "-k"});
        RunProgram({"env", "WINEPREFIX=" + elsewhere.string(), "wineserver", "-w"}, 60s);
        fs::rename(elsewhere, usual);
        std::ofstream(settings) << savedSettings;
    }};
    fs::create_directories(elsewhere / "drive_c/Program Files (x86)");
    fs::create_directory_symlink("../Winamp", elsewhere / "drive_c/Program Files (x86)/Winamp");
    std::ofstream(settings) << "WINEPREFIX='" << elsewhere.string() << "'\n";

    ASSERT_TRUE(StartUnit("zentrel-web.service"));
    const std::string url = WebUrl();
    ASSERT_FALSE(url.empty()) << "zentrel-web.service did not find zentrel-web in the prefix";
    StartPlayerFromTheDesktopFile();
    EXPECT_TRUE(Eventually([&] {
        return RunProgram({"curl", "-s", url + "api/v1/state"}).output.find("\"running\":true") !=
               std::string::npos;
    })) << "zentrel-web did not find the player";
}

}  // namespace
}  // namespace zentrel::test
