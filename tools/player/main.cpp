// standin-player.exe: takes the host media player's place so that plug-ins
// can be loaded and driven where the real player is not installed.
//
//   standin-player [--plugins DIR] [--playlist FILE] [--log] [--play] [--help]
//
// Prints "ready" once the plug-ins are started, then serves its window until
// WM_CLOSE or the exit command arrives; quits and unloads the plug-ins and
// exits with 0. Bad input: one line on stderr and exit code 2.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player_model.h"
#include "plugin_host.h"

namespace {

const char kUsage[] =
    "usage: standin-player [--plugins DIR] [--playlist FILE] [--log] [--play]\n"
    "  --plugins DIR    load every gen_*.dll in DIR (default: the program's folder)\n"
    "  --playlist FILE  extended M3U playlist (default: an empty playlist)\n"
    "  --log            print every request and command received, one line each\n"
    "  --play           start playing the first entry\n"
    "Prints \"ready\" when the plug-ins are started; exits on WM_CLOSE or command 40001.\n";

struct Options {
    std::string pluginsFolder;
    std::string playlist;
    bool log = false;
    bool play = false;
    bool help = false;
};

int Fail(const std::string& message)
{
    fprintf(stderr, "standin-player: %s\n", message.c_str());
    return 2;
}

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return ".";
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/"));
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--plugins" || option == "--playlist") {
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return false;
            }
            (option == "--plugins" ? options.pluginsFolder : options.playlist) = argv[++i];
        } else if (option == "--log") {
            options.log = true;
        } else if (option == "--play") {
            options.play = true;
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else {
            error = "unknown option " + option + " (see --help)";
            return false;
        }
    }
    return true;
}

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) return Fail(error);
    if (options.help) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (options.pluginsFolder.empty()) options.pluginsFolder = ProgramFolder();
    if (!IsFolder(options.pluginsFolder)) {
        return Fail("plug-ins folder " + options.pluginsFolder + " does not exist");
    }

    PlayerModel player;
    // The log tells what arrived; memory keeps only the latest, so that a
    // long soak measures the programs under test, not the player's record.
    player.receivedLimit = kStandInReceivedLimit;
    if (!options.playlist.empty()) {
        std::vector<PlaylistEntry> entries;
        if (!LoadPlaylist(options.playlist, entries, error)) return Fail(error);
        player.SetPlaylist(entries);
    }
    if (options.log) player.log = stdout;
    if (options.play) player.HandleCommand(WINAMP_BUTTON2);

    HWND window = CreatePlayerWindow(GetModuleHandleA(nullptr), &player);
    if (window == nullptr) {
        fprintf(stderr, "standin-player: cannot create the player window (error %lu)\n",
                GetLastError());
        return 1;
    }

    // A broken plug-in must not stop the player with a system error box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::vector<HostedPlugin> plugins = StartPlugins(options.pluginsFolder, window, stderr);
    for (const HostedPlugin& plugin : plugins) {
        const char* description = plugin.record->description;
        std::string name = plugin.path.substr(plugin.path.find_last_of("\\/") + 1);
        fprintf(stderr, "started plug-in %s: %s\n", name.c_str(),
                description != nullptr ? description : "(no description)");
    }
    if (plugins.empty()) {
        fprintf(stderr, "standin-player: no plug-in started from %s\n",
                options.pluginsFolder.c_str());
    }
    fflush(stderr);
    printf("ready\n");
    fflush(stdout);

    RunPlayerMessageLoop();

    // Quit runs here, after the loop, and not in the window procedure: the
    // exit command may arrive from inside a plug-in (sent from its own
    // window procedure), and unloading it there would pull the code from
    // under its feet. So the player window is already gone when quit runs.

    StopPlugins(plugins);
    if (IsWindow(window)) DestroyWindow(window);
    return 0;
}
