// zentrel-web-tray.exe: its settings file, its tooltip, and the program as
// people and the installer use it: a Windows program without a console
// whose hidden window takes the menu's commands (sent here as the menu
// sends them, WM_COMMAND) and does what each says. Each test has its own
// APPDATA and LOCALAPPDATA; the Run value it changes is put back.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "testkit/child_process.h"
#include "testkit/http_client.h"
#include "support/test_files.h"
#include "tests/tray/free_port.h"
#include "tools/endpoint/endpoint.h"
#include "tools/web/tray/autostart.h"
#include "tools/web/tray/settings.h"
#include "tools/web/tray/tray_commands.h"
#include "tools/web/tray/tray_text.h"

using namespace zentrel::web;
using namespace zentrel::web::tray;

namespace {

// A missing file reads as an empty string, the same as an empty one. Binary mode keeps each \r\n
// as it is, which the byte-for-byte comparisons and the reading of program headers depend on.
std::string ReadTextFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The process id and the tick count keep the folders of different runs apart. The caller removes
// the folder, and must delete its files first.
std::string NewTestFolder(const char* name)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + name + "-" + std::to_string(GetCurrentProcessId()) +
                         "-" + std::to_string(GetTickCount());
    CreateDirectoryA(folder.c_str(), NULL);
    return folder;
}

// ---------------------------------------------------------------- settings

TEST(TraySettingsFile, ReadsWhatItWroteAndRefusesWhatIsNotSettings)
{
    // For a refused text, expected is not looked at; the test then wants an error message instead.
    struct Case {
        const char* text;
        bool ok;
        TraySettings expected;
    };
    // A key that is left out keeps its default: phonesOn alone gives port 8642 and pollMs 250. An
    // unknown key is ignored, but a known key with a wrong type or a value out of range refuses
    // the whole text.
    const Case cases[] = {
        {R"({"port": 9000, "phonesOn": true, "pollMs": 100})", true, {9000, true, 100}},
        {R"({"phonesOn": true})", true, {8642, true, 250}},
        {R"({"port": 9000, "theme": "dark"})", true, {9000, false, 250}},  // a newer version's
        {"{}", true, {}},
        {"", false, {}},
        {R"({"port": 9000, "phonesOn": tru)", false, {}},
        {"[8642]", false, {}},
        {R"({"port": 0})", false, {}},
        {R"({"port": 65536})", false, {}},
        {R"({"port": "8642"})", false, {}},
        {R"({"port": 8642.5})", false, {}},
        {R"({"phonesOn": 1})", false, {}},
        {R"({"pollMs": 10})", false, {}},
        {R"({"pollMs": 5001})", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::optional<TraySettings> settings = ParseSettings(c.text, error);
        // Must be an ASSERT: *settings below may be read only when there is a value.
        ASSERT_EQ(settings.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(*settings, c.expected);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // Each field differs from its default, so a field lost in writing or in reading would show up
    // in the comparison.
    TraySettings written{9100, true, 500};
    std::string error;
    EXPECT_EQ(ParseSettings(SettingsText(written), error), written) << error;
}

// Takes one file through its states in order: missing, saved, held open, damaged, repaired. Each
// stage starts from the file that the stage before it left, so they can't be reordered.
TEST(TraySettingsFile, IsWrittenWholeAndADamagedOneIsReportedOnceAndKept)
{
    std::string folder = NewTestFolder("zentrel-settings");
    std::string path = folder + "\\settings.json";
    std::wstring widePath = zentrel::FromUtf8(path);

    // A missing file: the defaults, written, with nothing to report.
    LoadedSettings first = LoadSettings(widePath);
    EXPECT_EQ(first.settings, TraySettings());
    EXPECT_FALSE(first.report);
    std::string error;
    EXPECT_EQ(ParseSettings(ReadTextFile(path), error), TraySettings()) << error;

    TraySettings changed{9200, true, 100};
    ASSERT_TRUE(SaveSettings(widePath, changed, error)) << error;
    // No .new file may stay beside the settings, neither after this successful save nor after the
    // failed one below.
    EXPECT_FALSE(FileExists(path + ".new"));
    EXPECT_EQ(LoadSettings(widePath).settings, changed);

    // While the file is open elsewhere without leave to replace it, a save
    // fails and the old file stays whole.
    HANDLE held =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    // Without this handle nothing would hinder the save, and the check that follows would fail for
    // a misleading reason.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SaveSettings(widePath, TraySettings(), error));
    // Has to be closed before WriteTextFile below: the handle shares reading only, so the file
    // could not be opened for writing.
    CloseHandle(held);
    EXPECT_EQ(LoadSettings(widePath).settings, changed);
    EXPECT_FALSE(FileExists(path + ".new"));

    // Cut off inside the word true. The port before the cut is readable, yet it is not rescued:
    // all settings are expected to return to their defaults.
    const std::string damaged = "{\"port\": 9200, \"phonesOn\": tru";
    WriteTextFile(path, damaged);
    LoadedSettings repaired = LoadSettings(widePath);
    EXPECT_EQ(repaired.settings, TraySettings());
    ASSERT_TRUE(repaired.report);
    EXPECT_NE(repaired.report->find("damaged"), std::string::npos) << *repaired.report;
    EXPECT_NE(repaired.report->find(path + ".damaged"), std::string::npos) << *repaired.report;
    EXPECT_EQ(ReadTextFile(path + ".damaged"), damaged);
    EXPECT_EQ(ParseSettings(ReadTextFile(path), error), TraySettings()) << error;
    // Once: the file is fine from then on.
    EXPECT_FALSE(LoadSettings(widePath).report);

    for (const char* name : {"\\settings.json", "\\settings.json.damaged"}) {
        DeleteFileA((folder + name).c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

// A damaged file is described as a user can act on it: where it is wrong,
// what the program does instead and what it kept; never a parser's
// internals.
TEST(TraySettingsFile, ADamagedFileIsReportedInTheUsersWords)
{
    // The report must contain the text in says.
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"{\"port\": 9200, \"phonesOn\": tru", "line 1"},
        {"{\"port\": 9200,\n \"phonesOn\": yes}", "line 2"},
        {"[8642]", "not"},
        {"{\"port\": 70000}", "\"port\""},
    };
    std::string folder = NewTestFolder("zentrel-settings-words");
    std::string path = folder + "\\settings.json";
    // All cases share one path. From the second on, the .damaged copy of the case before is still
    // there, and the load must report and name that path all the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteTextFile(path, c.text);
        LoadedSettings loaded = LoadSettings(zentrel::FromUtf8(path));
        ASSERT_TRUE(loaded.report);
        const std::string& report = *loaded.report;
        EXPECT_NE(report.find(c.says), std::string::npos) << report;
        for (const char* internal :
             {"json.exception", "parse_error", "last read", "syntax error"}) {
            EXPECT_EQ(report.find(internal), std::string::npos) << report;
        }
        // 8642 is the default port. The report has to name it even for the texts that ask for
        // 9200, since it tells which port is used instead.
        EXPECT_NE(report.find("port 8642"), std::string::npos) << report;
        EXPECT_NE(report.find(path + ".damaged"), std::string::npos) << report;
    }
    for (const char* name : {"\\settings.json", "\\settings.json.damaged"}) {
        DeleteFileA((folder + name).c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

// ---------------------------------------------------------------- tooltip

TEST(TrayTooltip, ShowsWhatPlaysWithinTheShellsLimitNeverCuttingACharacter)
{
    // The limit counts UTF-16 units and includes the ellipsis: abcd at 3 keeps two letters and the
    // ellipsis, while abc fits exactly and stays as it is.
    EXPECT_EQ(Shorten(L"abc", 3), L"abc");
    EXPECT_EQ(Shorten(L"abcd", 3), L"ab\x2026");
    // U+1F3B5 is two UTF-16 units: cut before it, not through it.
    EXPECT_EQ(Shorten(L"ab\xD83C\xDFB5z", 4), L"ab\x2026");
    // Five units have to fit into four, and the ellipsis takes one. The three left hold the a and
    // the whole pair. In the case above, three units would end on half of the pair, so only two
    // are kept.
    EXPECT_EQ(Shorten(L"a\xD83C\xDFB5zz", 4), L"a\xD83C\xDFB5\x2026");

    PlayerState state;
    EXPECT_EQ(TooltipText(state, false), L"Zentrel Remote Web\nNo player is running");
    state.running = true;
    state.playing = true;
    state.texts.nowPlaying = "Blue Hours - Ada";
    EXPECT_EQ(TooltipText(state, true), L"Zentrel Remote Web (phones on)\nBlue Hours - Ada");
    state.playing = false;
    state.position = 30;
    EXPECT_EQ(TooltipText(state, false), L"Zentrel Remote Web\nPaused: Blue Hours - Ada");

    state.playing = true;
    // These four UTF-8 bytes become one surrogate pair, so the title alone is 202 UTF-16 units
    // long. The closing ellipsis shows that the text really was shortened.
    state.texts.nowPlaying = std::string(100, 'x') + "\xF0\x9F\x8E\xB5" + std::string(100, 'y');
    std::wstring tip = TooltipText(state, true);
    EXPECT_LE(tip.size(), kTooltipCharacters);
    EXPECT_EQ(tip.back(), L'\x2026');
}

// ---------------------------------------------------------------- the program

TEST(TrayProgramFile, IsAWindowsProgramWithoutAConsoleBesideTheConsoleOne)
{
    struct Case {
        const char* program;
        WORD subsystem;
    };
    for (const Case& c : {Case{"zentrel-web-tray.exe", IMAGE_SUBSYSTEM_WINDOWS_GUI},
                          Case{"zentrel-web.exe", IMAGE_SUBSYSTEM_WINDOWS_CUI}}) {
        SCOPED_TRACE(c.program);
        std::string bytes = ReadTextFile(ProgramFolder() + c.program);
        // Catches a missing program, which reads as an empty string, before the casts below look
        // into the bytes.
        ASSERT_GT(bytes.size(), 0x400u);
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        // e_lfanew counts from the start of the file. The 32-bit layout serves for either kind of
        // program, because Subsystem lies at the same offset in the 32-bit and the 64-bit optional
        // header.
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
        ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
        EXPECT_EQ(nt->OptionalHeader.Subsystem, c.subsystem);
    }
}

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The Run value of the program in this folder (the tests' own).
const std::wstring kRunValue = RunValueNameFor(zentrel::FromUtf8(ProgramFolder()));

// Gives nullopt when the value is missing, is not a REG_SZ or does not fit the buffer. The size
// passed is in bytes, not characters; RegGetValueW sees to the terminating null.
std::optional<std::wstring> StringValue(const wchar_t* key, const wchar_t* name)
{
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, NULL, data, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

// The counterpart of StringValue: nullopt deletes the value, so whatever StringValue returned can
// be handed back later to restore the earlier state. A missing key is created on the way; if it
// can't be opened, nothing is changed.
void SetStringValue(const wchar_t* key, const wchar_t* name,
                    const std::optional<std::wstring>& value)
{
    HKEY opened = NULL;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, NULL, 0, KEY_SET_VALUE, NULL, &opened, NULL) !=
        ERROR_SUCCESS) {
        return;
    }
    if (value) {
        // The registry counts bytes and wants the terminating null included: a value of three
        // letters passes (3 + 1) * 2 = 8.
        RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                       static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(opened, name);
    }
    RegCloseKey(opened);
}

// nullopt means that the program in this folder is not set to start with Windows.
std::optional<std::wstring> RunValue()
{
    return StringValue(kRunKey, kRunValue.c_str());
}

void SetRunValue(const std::optional<std::wstring>& value)
{
    SetStringValue(kRunKey, kRunValue.c_str(), value);
}

// A TCP connection to address:port can be made (a listener is there).
bool CanConnect(const std::string& address, unsigned short port)
{
    // Numeric only, so no name is ever looked up. The family of the result goes to socket below,
    // which lets the same code take IPv4 and IPv6 addresses.
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    SOCKET probe = socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    bool connected = probe != INVALID_SOCKET &&
                     connect(probe, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    if (probe != INVALID_SOCKET) closesocket(probe);
    freeaddrinfo(found);
    return connected;
}

// Runs the real program as a child process and looks at it from outside: through its window, its
// port, its files and the registry. A test writes the settings file first, then calls StartTray,
// which finds the window that Command needs. Helpers that use ASSERT are called inside
// ASSERT_NO_FATAL_FAILURE, as a fatal failure in them would not end the test by itself.
class TrayProgram : public testing::Test {
  protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        folder = NewTestFolder("zentrel-tray");
        CreateDirectoryA((folder + "\\app").c_str(), NULL);
        CreateDirectoryA((folder + "\\local").c_str(), NULL);
        for (const char* name : {"APPDATA", "LOCALAPPDATA"}) {
            // An unset variable is kept as nullopt, so that TearDown removes it again instead of
            // leaving it empty.
            char value[MAX_PATH] = "";
            DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
            savedEnvironment.emplace_back(
                name, length > 0 ? std::optional<std::string>(value) : std::nullopt);
        }
        SetEnvironmentVariableA("APPDATA", (folder + "\\app").c_str());
        SetEnvironmentVariableA("LOCALAPPDATA", (folder + "\\local").c_str());
        // This value belongs to the real user account, not to the test folder. It is saved and
        // then removed, so that the start-with-Windows command begins from off.
        savedRunValue = RunValue();
        SetRunValue(std::nullopt);
        settingsFolder = folder + "\\app\\Zentrel Remote";
        settingsFile = settingsFolder + "\\settings.json";
        tokenFile = folder + "\\local\\Zentrel Remote\\web-token.txt";
        // CreateDirectoryA makes one level at a time, so app had to exist before. The folder of
        // the same name under local is not made here; a test that puts a token there first has to
        // create it.
        CreateDirectoryA(settingsFolder.c_str(), NULL);
    }

    void TearDown() override
    {
        // Comes first: a running program could still hold files open or change the Run value after
        // it was put back.
        tray.Stop();
        SetRunValue(savedRunValue);
        for (const auto& saved : savedEnvironment) {
            SetEnvironmentVariableA(saved.first.c_str(),
                                    saved.second ? saved.second->c_str() : nullptr);
        }
        for (const std::string& file : {settingsFile, settingsFile + ".damaged",
                                        settingsFolder + "\\zentrel-web-tray.log", tokenFile}) {
            DeleteFileA(file.c_str());
        }
        // Innermost folders first, since RemoveDirectoryA takes only empty ones. A folder or file
        // that a test never made simply fails to delete, which is ignored.
        for (const std::string& sub : {settingsFolder, folder + "\\local\\Zentrel Remote",
                                       folder + "\\app", folder + "\\local", folder}) {
            RemoveDirectoryA(sub.c_str());
        }
        WSACleanup();
    }

    // Picks a new port and keeps it in port, where the requests of the tests find it. To be called
    // before StartTray, as the program reads the file at its start.
    void WriteSettings(bool phonesOn)
    {
        port = FreePort();
        WriteTextFile(settingsFile, "{\"port\": " + std::to_string(port) + ", \"phonesOn\": " +
                                        (phonesOn ? "true" : "false") + ", \"pollMs\": 100}");
    }

    // Starts the program and waits until its window takes messages: by
    // then its start-up (settings, server, reports) is done.
    void StartTray()
    {
        ASSERT_TRUE(tray.Start("zentrel-web-tray.exe", ""));
        DWORD until = GetTickCount() + 30000;
        window = NULL;
        while (window == NULL && GetTickCount() < until) {
            HWND found = FindWindowA(kWindowClass, NULL);
            DWORD owner = 0;
            if (found != NULL) GetWindowThreadProcessId(found, &owner);
            // The class name alone could match the window of another running copy, so the window
            // counts only when it belongs to the process started here.
            if (owner == tray.ProcessId()) window = found;
            if (window == NULL) Sleep(50);
        }
        ASSERT_NE(window, HWND(NULL)) << "no window of class " << kWindowClass;
        DWORD_PTR ignored = 0;
        // The window can be found before its thread handles messages. WM_NULL does nothing, but
        // its answer shows that the thread has come that far.
        ASSERT_NE(SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored), 0);
    }

    void Command(WORD command)
    {
        // Sent, not posted: when it returns the command is carried out.
        DWORD_PTR ignored = 0;
        // The low word carries the command and the high word is 0, as in a choice from a menu.
        ASSERT_NE(SendMessageTimeoutA(window, WM_COMMAND, MAKEWPARAM(command, 0), 0, SMTO_NORMAL,
                                      30000, &ignored),
                  0);
    }

    bool WaitForTrayExit(DWORD* exitCode)
    {
        return tray.WaitForExit(30000, exitCode);
    }

    nlohmann::json SettingsInFile()
    {
        // With exceptions turned off, text that is not JSON gives a discarded value here instead
        // of a throw.
        return nlohmann::json::parse(ReadTextFile(settingsFile), nullptr, false);
    }

    // Sends no token, and expects 200 even with phones on, when /api/v1/state answers 401 to the
    // same kind of request.
    nlohmann::json Pairing()
    {
        HttpReply reply = Get(port, "/api/v1/pairing");
        EXPECT_EQ(reply.status, 200) << reply.body << reply.error;
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    // The first line without its line end. A missing file gives an empty string, which the callers
    // catch by asking for 32 characters.
    std::string Token()
    {
        std::string text = ReadTextFile(tokenFile);
        return text.substr(0, text.find_first_of("\r\n"));
    }

    std::string folder;
    std::string settingsFolder;
    std::string settingsFile;
    std::string tokenFile;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
    std::optional<std::wstring> savedRunValue;
    unsigned short port = 0;
    BackgroundProcess tray;
    HWND window = NULL;
};

// Each switch is used twice, on and off again, and each time the effect is read from outside: the
// settings file, the answers on the port, the registry and at last the exit code.
TEST_F(TrayProgram, TheMenusCommandsDoWhatEachSays)
{
    WriteSettings(false);
    ASSERT_NO_FATAL_FAILURE(StartTray());

    // Phones off: loopback only, no token asked.
    EXPECT_EQ(Get(port, "/api/v1/state").status, 200);
    nlohmann::json off = Pairing();
    EXPECT_EQ(off["phonesOn"], false);
    EXPECT_EQ(off["canSwitch"], true);
    EXPECT_TRUE(off["phoneLinks"].empty());

    ASSERT_NO_FATAL_FAILURE(Command(kPhonesOnNetwork));
    EXPECT_EQ(SettingsInFile()["phonesOn"], true);
    // Saving the changed switch must not lose the port that was in the file.
    EXPECT_EQ(SettingsInFile()["port"], port);
    // Every address now, and the token wanted: the same port, a new listener.
    EXPECT_EQ(Get(port, "/api/v1/state").status, 401);
    std::string token = Token();
    ASSERT_EQ(token.size(), 32u);
    HttpCall withToken;
    withToken.target = "/api/v1/state";
    withToken.headers = {{"Authorization", "Bearer " + token}};
    EXPECT_EQ(Http(port, withToken).status, 200);
    nlohmann::json on = Pairing();
    EXPECT_EQ(on["phonesOn"], true);
    std::vector<std::string> addresses = on["addresses"];
    // The addresses depend on the machine, and there may be none; then this loop checks nothing
    // and the pairing answer must carry a message instead. Link i belongs to address i.
    for (size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(on["phoneLinks"][i],
                  "http://" + addresses[i] + ":" + std::to_string(port) + "/?token=" + token);
        EXPECT_TRUE(CanConnect(addresses[i], port)) << addresses[i];
    }
    if (addresses.empty()) {
        EXPECT_TRUE(on["message"].is_string());
    }

    ASSERT_NO_FATAL_FAILURE(Command(kPhonesOnNetwork));
    EXPECT_EQ(SettingsInFile()["phonesOn"], false);
    EXPECT_EQ(Get(port, "/api/v1/state").status, 200);
    // The list from the time phones were on is used again: what accepted a connection then must
    // refuse it now, while loopback still answers.
    for (const std::string& address : addresses) {
        EXPECT_FALSE(CanConnect(address, port)) << address;
    }

    ASSERT_NO_FATAL_FAILURE(Command(kStartWithWindows));
    // The path is expected in quotes, which keeps a folder name with spaces in one piece.
    // ProgramFolder already ends with its separator.
    std::wstring expected = L"\"" + zentrel::FromUtf8(ProgramFolder()) + L"zentrel-web-tray.exe\"";
    EXPECT_EQ(RunValue(), std::optional<std::wstring>(expected));
    ASSERT_NO_FATAL_FAILURE(Command(kStartWithWindows));
    // Switching off removes the value; an empty one left behind would fail here.
    EXPECT_EQ(RunValue(), std::nullopt);

    // Quit: the program ends by itself, cleanly, and its port is free.
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(kQuit, 0), 0);
    // Starts at 99 so that an exit code never filled in can't pass for 0.
    DWORD exitCode = 99;
    ASSERT_TRUE(WaitForTrayExit(&exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_FALSE(CanConnect("127.0.0.1", port));
}

// Switches phones on by an HTTP request where the test above uses the menu, so the program has to
// replace its listener while it is answering on the old one.
TEST_F(TrayProgram, ThePairingPageSwitchesPhonesOnAndWmCloseEndsIt)
{
    WriteSettings(false);
    ASSERT_NO_FATAL_FAILURE(StartTray());

    HttpCall on;
    on.method = "POST";
    on.target = "/api/v1/pairing/phones";
    on.body = R"({"on": true})";
    on.headers = {{"Content-Type", "application/json"},
                  {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    HttpCall foreign = on;
    // headers[1] is the Origin, the only difference from the request sent next, so the 403 can
    // come only from that.
    foreign.headers[1].second = "http://evil.example";
    EXPECT_EQ(Http(port, foreign).status, 403);
    EXPECT_EQ(Http(port, on).status, 204);

    // The page's next read shows the links at once, although the switch
    // follows the answer: then the new listener, on the same port, wants
    // the token.
    nlohmann::json pending = Pairing();
    EXPECT_EQ(pending["phonesOn"], true);
    std::string token = Token();
    ASSERT_EQ(token.size(), 32u);
    std::vector<std::string> links = pending["phoneLinks"];
    for (const std::string& link : links) {
        // Each link has to end in the very token that stands in the token file.
        EXPECT_EQ(link.substr(link.size() - token.size()), token);
    }
    // The switch has no message to wait for, so the port is asked until it wants the token, for at
    // most 20 s. Any other status, such as that of a failed request while the listener changes,
    // just leads to another try.
    DWORD until = GetTickCount() + 20000;
    while (Get(port, "/api/v1/state").status != 401 && GetTickCount() < until) Sleep(100);
    EXPECT_EQ(Get(port, "/api/v1/state").status, 401);
    EXPECT_EQ(SettingsInFile()["phonesOn"], true);
    // The links shown before the switch must still hold after it: same addresses, same port and
    // the same token.
    EXPECT_EQ(Pairing()["phoneLinks"], pending["phoneLinks"]);

    // As the installer and the uninstaller close it.
    PostMessageA(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 99;
    ASSERT_TRUE(WaitForTrayExit(&exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_FALSE(CanConnect("127.0.0.1", port));
}

// The search goes on one character after each match, so overlapping matches count too: aa is found
// twice in aaa.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// WriteSettings is not used here: the damaged file is replaced by the defaults, so the program
// runs with port 8642 instead of a free one. The token is written beforehand to show that the
// repair leaves it alone.
TEST_F(TrayProgram, ADamagedSettingsFileIsReportedOnceAndReplacedKeepingTheToken)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    CreateDirectoryA((folder + "\\local\\Zentrel Remote").c_str(), NULL);
    WriteTextFile(tokenFile, token + "\r\n");
    const std::string damaged = "{\"port\": 8642, \"phonesOn\": tru";
    WriteTextFile(settingsFile, damaged);

    // Started twice: the report comes the first time only.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(StartTray());
        PostMessageA(window, WM_CLOSE, 0, 0);
        DWORD exitCode = 99;
        ASSERT_TRUE(WaitForTrayExit(&exitCode));
        EXPECT_EQ(exitCode, 0u);
        // The next round starts the program with the same object, so it is stopped here although
        // the program has ended.
        tray.Stop();
    }
    std::string log = ReadTextFile(settingsFolder + "\\zentrel-web-tray.log");
    // The log is read after both runs. A count of 2 would mean that the second start reported
    // again, and 0 that the first report was lost.
    EXPECT_EQ(Occurrences(log, "were damaged"), 1u) << log;
    EXPECT_EQ(ReadTextFile(settingsFile + ".damaged"), damaged);
    std::string error;
    EXPECT_EQ(ParseSettings(ReadTextFile(settingsFile), error), TraySettings()) << error;
    EXPECT_EQ(ReadTextFile(tokenFile), token + "\r\n");
}

}  // namespace

#ifdef TEST_BROWSER
namespace {

// Relative to HKEY_CURRENT_USER, like the Run key.
const wchar_t kWineBrowserKey[] = L"Software\\Wine\\WineBrowser";

// The addresses the stand-in browser was asked to open, once count of them
// came (or 30 s passed).
std::vector<std::string> OpenedAddresses(size_t count)
{
    std::string log = WindowsPath(TEST_BROWSER) + ".log";
    std::vector<std::string> lines;
    DWORD until = GetTickCount() + 30000;
    do {
        // Each pass reads the whole log again, so the lines of the pass before have to go.
        lines.clear();
        std::istringstream text(ReadTextFile(log));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        if (lines.size() < count) Sleep(100);
    } while (lines.size() < count && GetTickCount() < until);
    // May hold fewer lines than asked for after a timeout, or more when too much was opened; the
    // callers compare the whole list or its size, so both fail the test.
    return lines;
}

TEST_F(TrayProgram, OpenAndPairOpenTheDefaultBrowserAtTheLoopbackAddressLoggedIn)
{
    // Wine hands web addresses to winebrowser, which runs the first of its
    // Browsers that it can: here only the stand-in.
    struct StandInBrowser {
        // The old setting is read in the initializer, before the body overwrites it.
        StandInBrowser() : saved(StringValue(kWineBrowserKey, L"Browsers"))
        {
            SetStringValue(kWineBrowserKey, L"Browsers", zentrel::FromUtf8(TEST_BROWSER));
            DeleteFileA((WindowsPath(TEST_BROWSER) + ".log").c_str());
        }
        // Runs also when an ASSERT leaves the test early, so the user's browser setting is put
        // back on that path too.
        ~StandInBrowser()
        {
            SetStringValue(kWineBrowserKey, L"Browsers", saved);
            DeleteFileA((WindowsPath(TEST_BROWSER) + ".log").c_str());
        }
        std::optional<std::wstring> saved;
    } browser;
    WriteSettings(false);
    ASSERT_NO_FATAL_FAILURE(StartTray());
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    ASSERT_NO_FATAL_FAILURE(Command(kOpenOnThisComputer));
    EXPECT_EQ(OpenedAddresses(1), std::vector<std::string>{base});
    ASSERT_NO_FATAL_FAILURE(Command(kPairPhone));
    // The log grows through the whole test, so the address from the first command is expected
    // again in front of the new one.
    EXPECT_EQ(OpenedAddresses(2), (std::vector<std::string>{base, base + "pair"}));
    // With phones on the page wants the token: the link gives the browser
    // its cookie.
    ASSERT_NO_FATAL_FAILURE(Command(kPhonesOnNetwork));
    ASSERT_NO_FATAL_FAILURE(Command(kOpenOnThisComputer));
    std::vector<std::string> opened = OpenedAddresses(3);
    // Must be an ASSERT, as opened[2] does not exist when the third address never came.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], base + "?token=" + Token());
}

}  // namespace
#endif
