// remotectl.exe: controls running players through the remote plug-in's
// endpoint windows, from the command line.
//
// The whole command line is read and checked before any endpoint window is
// even looked for, so that bad input is refused with nothing sent. Then one
// verb runs on the chosen player (or on each in turn): it sends its
// messages, prints what came back and returns the exit code.
//
// Where each part lives: command_line (options, the verb's words) and
// arguments (numbers, each verb's check), verbs (the table and what each
// does), follow (--follow), format (templates), properties (the values by
// name), players (-p, -i, -l), connection (one player's sends), output
// (stdout and stderr), help (the texts); remotectl.h holds the exit classes.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "tools/endpoint/endpoint.h"
#include "tools/remotectl/command_line.h"
#include "tools/remotectl/connection.h"
#include "tools/remotectl/follow.h"
#include "tools/remotectl/help.h"
#include "tools/remotectl/output.h"
#include "tools/remotectl/players.h"
#include "tools/remotectl/remotectl.h"
#include "tools/remotectl/verbs.h"

namespace {

// The command line as Unicode, each argument as UTF-8.
std::vector<std::string> CommandLineWords()
{
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL) return words;
    for (int i = 1; i < count; ++i) words.push_back(zentrel::ToUtf8(arguments[i]));
    LocalFree(arguments);
    return words;
}

int Run(const Request& request)
{
    if (request.listAll) return ListPlayers(request.players, request.timeoutMs);
    if (request.follow) return Follow(request);
    std::vector<zentrel::Player> players = SelectPlayers(request.players, request.allPlayers);
    int exitCode = EXIT_DONE;
    for (const zentrel::Player& player : players) {
        int code;
        try {
            code = RunOn(Connection(player, request.timeoutMs), request);
        } catch (const Failure& failure) {
            // With several players, say which one failed.
            if (players.size() > 1 && !failure.message.empty()) {
                Complain("player " + std::to_string(player.processId) + " (" +
                         zentrel::ToUtf8(player.executableName) + "): " + failure.message);
            } else {
                Complain(failure.message);
            }
            code = failure.exitCode;
        }
        if (exitCode == EXIT_DONE) exitCode = code;
    }
    return exitCode;
}

}  // namespace

int main()
{
    Request request;
    std::string error;
    if (!ParseCommandLine(CommandLineWords(), request, error)) {
        Write(STD_ERROR_HANDLE, "remotectl: " + error + "\n" + kUsage);
        return EXIT_USAGE;
    }
    if (request.help) {
        Print(kHelp);
        return EXIT_DONE;
    }
    if (request.version) {
        PrintLine("remotectl " REMOTECTL_VERSION);
        return EXIT_DONE;
    }
    try {
        return Run(request);
    } catch (const Failure& failure) {
        Complain(failure.message);
        return failure.exitCode;
    }
}
