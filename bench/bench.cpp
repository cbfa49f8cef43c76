// zentrel-bench: how long the plug-in's remote messages take, measured in one
// run so that the ratios hold on a noisy machine.
//
//   zentrel-bench [--rounds N]
//
// The program is the player: it loads the real plug-in with a recording
// player model behind a player window and a two-entry playlist (the first
// entry's folder holds its album picture, the second's none), and measures
// each handler on the player's own thread. Then it starts itself as the
// controller (--controller WINDOW ROUNDS), a separate process that sends
// each kind of message to the endpoint window and reports the median round
// trips on its stdout, while the player serves its windows. Each round sends
// every kind once, so that a slow stretch of the machine touches all kinds
// alike. Last come the module's size and its imports. Exit code 0, or 1 with
// a line on stderr when a part could not run or an answer was wrong.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "protocol/plugin_record.h"
#include "protocol/remote_messages.h"
#include "bench/timing.h"
#include "tools/player/player_model.h"

namespace {

// Not in the plan (just past the numbers group): straight to the default
// window procedure. Its round trip is the transport alone, the floor.
const UINT FLOOR_MESSAGE = WM_USER + 404;

const char PLUGIN_FILE_NAME[] = "gen_ZentrelRemoteWA.dll";

struct Kind {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool atEntryWithoutPictures;  // the second entry is made current for it
    double target;                // round trip as a ratio to the floor; 0: none
};

const Kind kKinds[] = {
    {"floor: outside the plan (1428)", FLOOR_MESSAGE, 0, false, 0},
    {"constant MR_MAX_VOLUME", MR_MAX_VOLUME, 0, false, 1.10},
    {"number query MR_VOLUME", MR_VOLUME, 0, false, 1.10},
    {"command MR_STOP", MR_STOP, 0, false, 1.10},
    {"tag text MR_TEXT_ARTIST", MR_TEXT_ARTIST, 0, false, 1.5},
    {"length text MR_TEXT_LENGTH", MR_TEXT_LENGTH, 0, false, 1.5},
    {"album art, picture found", MR_TEXT_ALBUM_ART, 0, false, 2.0},
    {"album art, no picture", MR_TEXT_ALBUM_ART, 0, true, 2.0},
    {"entry title MR_PL_ENTRY_TITLE 1", MR_PL_ENTRY_TITLE, 1, false, 1.5},
};
const size_t KIND_COUNT = sizeof kKinds / sizeof kKinds[0];

int Fail(const std::string& message)
{
    std::fprintf(stderr, "zentrel-bench: %s\n", message.c_str());
    return 1;
}

// ---------------------------------------------------------------- controller

// Sends every kind once per round, in an order shuffled for each round so
// that no kind always follows the same one; warm-up rounds first. Prints one
// line per kind: "kind <index> <median seconds> <last answer>".
int RunController(HWND endpoint, int rounds)
{
    std::vector<std::vector<double>> times(KIND_COUNT);
    std::vector<LRESULT> answers(KIND_COUNT);
    auto send = [&](UINT message, WPARAM wParam, DWORD_PTR& answer) {
        return SendMessageTimeoutA(endpoint, message, wParam, 0, SMTO_NORMAL, 5000, &answer) != 0;
    };
    std::vector<size_t> order(KIND_COUNT);
    for (size_t k = 0; k < KIND_COUNT; ++k) order[k] = k;
    std::mt19937 random(1);
    const int warmUp = rounds / 10 + 10;
    for (int round = 0; round < warmUp + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t k : order) {
            const Kind& kind = kKinds[k];
            DWORD_PTR answer = 0;
            DWORD_PTR ignored = 0;
            if (kind.atEntryWithoutPictures && !send(MR_PL_PLAY_ENTRY, 1, ignored)) return 1;
            double start = Now();
            if (!send(kind.message, kind.wParam, answer)) return 1;
            double elapsed = Now() - start;
            if (kind.atEntryWithoutPictures && !send(MR_PL_PLAY_ENTRY, 0, ignored)) return 1;
            if (round >= warmUp) times[k].push_back(elapsed);
            answers[k] = static_cast<LRESULT>(answer);
        }
    }
    for (size_t k = 0; k < KIND_COUNT; ++k) {
        std::printf("kind %u %.9f %ld\n", static_cast<unsigned>(k), Median(times[k]),
                    static_cast<long>(answers[k]));
    }
    return 0;
}

// ---------------------------------------------------------------- player

struct Bench {
    PlayerModel player;
    HWND playerWindow = NULL;
    HMODULE module = NULL;
    winampGeneralPurposePlugin* record = nullptr;
    HWND endpoint = NULL;
    std::string folder;  // the temporary music folder, ending in a backslash
    std::string albumPicture;
};

bool WritePicture(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, "jpg", 3, &written, NULL);
    CloseHandle(file);
    return true;
}

// Two folders: one with the album picture and folder.jpg, one with neither.
// The media files themselves need not exist.
bool MakeMusicFolder(Bench& bench)
{
    char temp[MAX_PATH];
    if (GetTempPathA(MAX_PATH, temp) == 0) return false;
    bench.folder =
        std::string(temp) + "zentrel-bench-" + std::to_string(GetCurrentProcessId()) + "\\";
    std::string with = bench.folder + "With pictures\\";
    std::string without = bench.folder + "No pictures\\";
    bench.albumPicture = with + "Bench Album.jpg";
    if (!CreateDirectoryA(bench.folder.c_str(), NULL) || !CreateDirectoryA(with.c_str(), NULL) ||
        !CreateDirectoryA(without.c_str(), NULL) || !WritePicture(bench.albumPicture) ||
        !WritePicture(with + "folder.jpg")) {
        return false;
    }

    std::vector<PlaylistEntry> entries(2);
    entries[0].file = with + "01 First Light.mp3";
    entries[0].title = "Bench Quartet - First Light";
    entries[0].hasTitle = true;
    entries[0].lengthSeconds = 754;
    entries[0].tags = {{"album", "Bench Album"}, {"artist", "Bench Quartet"}};
    entries[0].rating = 3;
    entries[1].file = without + "02 Second Wind.mp3";
    entries[1].title = "Bench Quartet - Second Wind";
    entries[1].hasTitle = true;
    entries[1].lengthSeconds = 245;
    entries[1].tags = {{"album", "Other Album"}, {"artist", "Bench Quartet"}};
    bench.player.SetPlaylist(entries);
    return true;
}

void RemoveMusicFolder(const Bench& bench)
{
    std::string with = bench.folder + "With pictures\\";
    DeleteFileA(bench.albumPicture.c_str());
    DeleteFileA((with + "folder.jpg").c_str());
    RemoveDirectoryA(with.c_str());
    RemoveDirectoryA((bench.folder + "No pictures\\").c_str());
    RemoveDirectoryA(bench.folder.c_str());
}

std::string ProgramPath()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    return std::string(path, length);
}

std::string ProgramFolder()
{
    std::string path = ProgramPath();
    return path.substr(0, path.find_last_of("\\/") + 1);
}

BOOL CALLBACK FindEndpointOfThread(HWND window, LPARAM found)
{
    char className[64] = "";
    GetClassNameA(window, className, sizeof className);
    if (lstrcmpA(className, ENDPOINT_CLASS_NAME) != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// As the host does: the export, the record, the two handles, init.
bool StartPlugin(Bench& bench)
{
    bench.playerWindow = CreatePlayerWindow(GetModuleHandleA(NULL), &bench.player);
    if (bench.playerWindow == NULL) return false;
    bench.module = LoadLibraryA((ProgramFolder() + PLUGIN_FILE_NAME).c_str());
    if (bench.module == NULL) return false;
    auto getPlugin = reinterpret_cast<GetGeneralPurposePluginProc>(
        reinterpret_cast<void*>(GetProcAddress(bench.module, GET_GENERAL_PURPOSE_PLUGIN_NAME)));
    if (getPlugin == nullptr) return false;
    bench.record = getPlugin();
    bench.record->hwndParent = bench.playerWindow;
    bench.record->hDllInstance = bench.module;
    bench.record->init();
    EnumThreadWindows(GetCurrentThreadId(), FindEndpointOfThread,
                      reinterpret_cast<LPARAM>(&bench.endpoint));
    return bench.endpoint != NULL;
}

LRESULT SendToEndpoint(const Bench& bench, const Kind& kind)
{
    return SendMessageA(bench.endpoint, kind.message, kind.wParam, 0);
}

std::string Title(const Bench& bench)
{
    char title[512] = "";
    GetWindowTextA(bench.endpoint, title, sizeof title);
    return title;
}

// The answers each kind must give, so that the timings are of the paths
// meant. Returns an empty string when all are right.
std::string CheckAnswers(Bench& bench, std::vector<LRESULT>& answers)
{
    struct Expected {
        LRESULT answer;
        std::string title;  // empty: not looked at
    } expected[KIND_COUNT] = {
        {0, ""},
        {255, ""},
        {200, ""},
        {1, ""},
        {1, "Bench Quartet"},
        {1, "12:34"},
        {1, bench.albumPicture},
        {0, ""},
        {0, "Bench Quartet - Second Wind"},
    };
    for (size_t k = 0; k < KIND_COUNT; ++k) {
        SetWindowTextA(bench.endpoint, "");
        if (kKinds[k].atEntryWithoutPictures) SendMessageA(bench.endpoint, MR_PL_PLAY_ENTRY, 1, 0);
        answers[k] = SendToEndpoint(bench, kKinds[k]);
        std::string title = Title(bench);
        if (kKinds[k].atEntryWithoutPictures) SendMessageA(bench.endpoint, MR_PL_PLAY_ENTRY, 0, 0);
        if (answers[k] != expected[k].answer ||
            (!expected[k].title.empty() && title != expected[k].title)) {
            return std::string(kKinds[k].name) + " answered " + std::to_string(answers[k]) +
                   " with title \"" + title + "\"";
        }
    }
    return "";
}

// Median cost per send on the player's thread, for each kind and for a bare
// request to the player window (the last entry). Each sample is a batch of
// sends, since one same-thread send is near the counter's resolution.
std::vector<double> MeasureSameThread(Bench& bench, int rounds)
{
    const int batch = 20;
    std::vector<std::vector<double>> times(KIND_COUNT + 1);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k <= KIND_COUNT; ++k) {
            bool bare = k == KIND_COUNT;
            bool moved = !bare && kKinds[k].atEntryWithoutPictures;
            if (moved) SendMessageA(bench.endpoint, MR_PL_PLAY_ENTRY, 1, 0);
            double start = Now();
            for (int i = 0; i < batch; ++i) {
                if (bare) {
                    SendMessageA(bench.playerWindow, WM_USER, 0, IPC_GETLISTLENGTH);
                } else {
                    SendToEndpoint(bench, kKinds[k]);
                }
            }
            times[k].push_back((Now() - start) / batch);
            if (moved) SendMessageA(bench.endpoint, MR_PL_PLAY_ENTRY, 0, 0);
            bench.player.received.clear();
        }
    }
    std::vector<double> medians;
    for (const std::vector<double>& samples : times) medians.push_back(Median(samples));
    return medians;
}

bool StartController(HWND endpoint, int rounds, PROCESS_INFORMATION& child, HANDLE& output)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE writeEnd = NULL;
    if (!CreatePipe(&output, &writeEnd, &inheritable, 0)) return false;
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine = "\"" + ProgramPath() + "\" --controller " +
                              std::to_string(reinterpret_cast<UINT_PTR>(endpoint)) + " " +
                              std::to_string(rounds);
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    BOOL started =
        CreateProcessA(NULL, writable.data(), NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child);
    CloseHandle(writeEnd);
    return started != FALSE;
}

// The controller's report, read when it has ended: a few lines, far less
// than the pipe holds, so it never waited for a reader.
std::string ReadAll(HANDLE pipe)
{
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, NULL) && got > 0) text.append(buffer, got);
    return text;
}

struct ControllerWatch {
    HANDLE process;
    DWORD playerThread;
};

// Ends the player's message loop when the controller has ended.
DWORD WINAPI WatchController(void* parameter)
{
    const ControllerWatch* watch = static_cast<const ControllerWatch*>(parameter);
    WaitForSingleObject(watch->process, INFINITE);
    PostThreadMessageA(watch->playerThread, WM_QUIT, 0, 0);
    return 0;
}

// Runs the controller and serves the player's windows with a plain message
// loop, as the player does, until it ends. Fills the median round trip and
// the last answer of each kind; false when the controller failed.
bool MeasureRoundTrips(Bench& bench, int rounds, std::vector<double>& medians,
                       std::vector<LRESULT>& answers)
{
    PROCESS_INFORMATION child = {};
    HANDLE output = NULL;
    if (!StartController(bench.endpoint, rounds, child, output)) return false;
    ControllerWatch watch = {child.hProcess, GetCurrentThreadId()};
    HANDLE watcher = CreateThread(NULL, 0, WatchController, &watch, 0, NULL);
    if (watcher != NULL) {
        MSG message;
        while (GetMessageA(&message, NULL, 0, 0) > 0) DispatchPlayerMessage(message);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
    } else {
        TerminateProcess(child.hProcess, 1);
    }
    bench.player.received.clear();
    std::string text = ReadAll(output);
    DWORD exitCode = 1;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(output);

    size_t found = 0;
    const char* line = text.c_str();
    unsigned k = 0;
    double median = 0;
    long answer = 0;
    int consumed = 0;
    while (std::sscanf(line, " kind %u %lf %ld%n", &k, &median, &answer, &consumed) == 3) {
        if (k < KIND_COUNT) {
            medians[k] = median;
            answers[k] = answer;
            ++found;
        }
        line += consumed;
    }
    return exitCode == 0 && found == KIND_COUNT;
}

// ---------------------------------------------------------------- module

void PrintModule(const Bench& bench)
{
    std::string path = ProgramFolder() + PLUGIN_FILE_NAME;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    std::printf("\nModule %s: %lu bytes (%.1f KiB)\n", PLUGIN_FILE_NAME, data.nFileSizeLow,
                data.nFileSizeLow / 1024.0);

    // The loaded image keeps the import names beside the bound addresses.
    const BYTE* base = reinterpret_cast<const BYTE*>(bench.module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    for (; directory.VirtualAddress != 0 && import->Name != 0; ++import) {
        std::printf("  imports %s:", reinterpret_cast<const char*>(base + import->Name));
        DWORD names =
            import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk;
        for (auto thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + names);
             thunk->u1.AddressOfData != 0; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {
                std::printf(" #%lu", IMAGE_ORDINAL32(thunk->u1.Ordinal));
            } else {
                auto byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
                std::printf(" %s", reinterpret_cast<const char*>(byName->Name));
            }
        }
        std::printf("\n");
    }
}

void PrintTable(const std::vector<double>& roundTrips, const std::vector<double>& sameThread,
                int rounds, int sameThreadRounds)
{
    std::printf("Zentrel remote plug-in benchmark (%s)\n\n", Platform().c_str());
    std::printf("Round trip from a controller process, median of %d rounds:\n", rounds);
    std::printf("  %-34s %9s %8s  %s\n", "message", "us", "x floor", "target");
    const double floor = roundTrips[0];
    for (size_t k = 0; k < KIND_COUNT; ++k) {
        double ratio = roundTrips[k] / floor;
        std::printf("  %-34s %9.1f %8.2f", kKinds[k].name, roundTrips[k] * 1e6, ratio);
        if (kKinds[k].target > 0) {
            std::printf("  <= %.2f %s", kKinds[k].target,
                        ratio <= kKinds[k].target ? "met" : "MISSED");
        }
        std::printf("\n");
    }

    std::printf("\nCost on the player's thread, median of %d batches of 20 sends:\n",
                sameThreadRounds);
    std::printf("  %-34s %9s %8s\n", "message", "us", "x bare");
    const double bare = sameThread[KIND_COUNT];
    std::printf("  %-34s %9.2f %8.2f\n", "bare request to the player window", bare * 1e6, 1.0);
    for (size_t k = 0; k < KIND_COUNT; ++k) {
        std::printf("  %-34s %9.2f %8.2f\n", kKinds[k].name, sameThread[k] * 1e6,
                    sameThread[k] / bare);
    }
}

int RunPlayer(int rounds)
{
    Bench bench;
    if (!MakeMusicFolder(bench)) return Fail("cannot make the temporary music folder");
    if (!StartPlugin(bench)) {
        RemoveMusicFolder(bench);
        return Fail("cannot start the plug-in " + ProgramFolder() + PLUGIN_FILE_NAME);
    }
    int result = 0;
    std::vector<LRESULT> expected(KIND_COUNT);
    std::vector<LRESULT> crossAnswers(KIND_COUNT);
    std::vector<double> roundTrips(KIND_COUNT);
    const int sameThreadRounds = 200;
    std::string wrong = CheckAnswers(bench, expected);
    if (!wrong.empty()) {
        result = Fail(wrong);
    } else if (FindWindowA(ENDPOINT_CLASS_NAME, NULL) != bench.endpoint) {
        result = Fail("another endpoint window is running; close it first");
    } else {
        std::vector<double> sameThread = MeasureSameThread(bench, sameThreadRounds);
        if (!MeasureRoundTrips(bench, rounds, roundTrips, crossAnswers)) {
            result = Fail("the controller process failed");
        } else if (crossAnswers != expected) {
            result = Fail("the controller got other answers than the player's thread");
        } else {
            PrintTable(roundTrips, sameThread, rounds, sameThreadRounds);
            PrintModule(bench);
        }
    }
    bench.record->quit();
    FreeLibrary(bench.module);
    DestroyWindow(bench.playerWindow);
    RemoveMusicFolder(bench);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--controller") {
        HWND endpoint = reinterpret_cast<HWND>(std::strtoul(argv[2], nullptr, 10));
        return RunController(endpoint, std::atoi(argv[3]));
    }
    int rounds = 2000;
    if (argc == 3 && std::string(argv[1]) == "--rounds") {
        rounds = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: zentrel-bench [--rounds N]\n");
        return 2;
    }
    if (rounds < 1) return Fail("--rounds needs a positive number");
    return RunPlayer(rounds);
}
