// The installer and its uninstaller as a user runs them, silently, on a
// player folder of the test's own: a copy of the stand-in player as
// winamp.exe, a settings file of the player's and a plug-in that is not
// ours. What must be installed is whatever the release's staging folder
// holds: the DLL into Plugins\, everything else into Plugins\ZentrelRemote\.
//
// NOTE: under Wine every process is an elevated administrator and can write
// everywhere, so the elevation that a per-machine install asks for on
// Windows is never exercised here; the choice between the user's entry and
// the machine's is.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testkit/child_process.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const char* const kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// What installers before one Run value per folder wrote, for every folder.
const char* const kSharedRunValue = "Zentrel Remote Web";
const char* const kPluginFile = "gen_ZentrelRemoteWA.dll";
const char* const kTrayProgram = "zentrel-web-tray.exe";
const char* const kTrayWindowClass = "ZentrelRemoteWebTray";
const char* const kProduct = "Zentrel Remote for Winamp";

// The installer's exit codes, as its script documents them.
const DWORD kExitError = 2;
const DWORD kExitNoPlayer = 3;
const DWORD kExitInUse = 4;
const DWORD kExitNewerInstalled = 5;

std::string FileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every file under a folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = FileBytes(entry.path());
    }
    return files;
}

std::string RegistryText(HKEY root, const std::string& key, const char* value)
{
    char text[1024] = "";
    DWORD size = sizeof(text);
    if (RegGetValueA(root, key.c_str(), value, RRF_RT_REG_SZ, NULL, text, &size) != ERROR_SUCCESS)
        return "<missing>";
    return text;
}

DWORD RegistryNumber(HKEY root, const std::string& key, const char* value)
{
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (RegGetValueA(root, key.c_str(), value, RRF_RT_REG_DWORD, NULL, &number, &size) !=
        ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return number;
}

// The Add/Remove Programs entries of this product under one root, by key,
// with the folder each names as its InstallLocation.
std::map<std::string, std::string> ProductEntries(HKEY root)
{
    std::map<std::string, std::string> entries;
    HKEY uninstall = NULL;
    if (RegOpenKeyExA(root, kUninstallRoot, 0, KEY_READ, &uninstall) != ERROR_SUCCESS)
        return entries;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(uninstall, i, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        std::string key = std::string(kUninstallRoot) + "\\" + name;
        if (RegistryText(root, key, "DisplayName") == kProduct)
            entries[key] = RegistryText(root, key, "InstallLocation");
    }
    RegCloseKey(uninstall);
    return entries;
}

int EntryCount()
{
    return static_cast<int>(ProductEntries(HKEY_CURRENT_USER).size() +
                            ProductEntries(HKEY_LOCAL_MACHINE).size());
}

// Where an entry lives: its root and key; a null root when there is none.
struct Entry {
    HKEY root = NULL;
    std::string key;
    std::string Text(const char* value) const
    {
        return root == NULL ? "<no entry>" : RegistryText(root, key, value);
    }
};

// Windows compares paths without case.
bool SamePath(const std::string& one, const std::string& other)
{
    return lstrcmpiA(one.c_str(), other.c_str()) == 0;
}

// The entry whose InstallLocation is the companion folder given.
Entry EntryFor(const fs::path& companions)
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const auto& [key, location] : ProductEntries(root))
            if (SamePath(location, companions.string())) return {root, key};
    }
    return {};
}

void DeleteEntriesUnder(const fs::path& folder)
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const auto& [key, location] : ProductEntries(root))
            if (SamePath(location.substr(0, folder.string().size()), folder.string()))
                RegDeleteKeyA(root, key.c_str());
    }
}

fs::path StartMenuFolder(bool forAllUsers)
{
    char programs[MAX_PATH] = "";
    SHGetFolderPathA(NULL, forAllUsers ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS, NULL,
                     SHGFP_TYPE_CURRENT, programs);
    return fs::path(programs) / "Zentrel Remote";
}

// The shortcuts in the product's Start-menu folder, by name.
std::vector<std::string> Shortcuts(bool forAllUsers)
{
    std::vector<std::string> names;
    fs::path folder = StartMenuFolder(forAllUsers);
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The program a .lnk file starts, as the shell reads it.
std::string ShortcutTarget(const fs::path& shortcut)
{
    CoInitialize(NULL);
    std::string target = "<unreadable>";
    IShellLinkA* link = NULL;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = NULL;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(shortcut.wstring().c_str(), STGM_READ))) {
                char path[MAX_PATH] = "";
                if (SUCCEEDED(link->GetPath(path, MAX_PATH, NULL, 0))) target = path;
            }
            file->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return target;
}

// The folder key of an entry: the 8 hex digits that end its key name.
std::string FolderKey(const Entry& entry)
{
    return entry.key.size() < 8 ? "<no entry>" : entry.key.substr(entry.key.size() - 8);
}

// This folder's Run value, named after the same key as its entry.
std::string RunValueName(const fs::path& companions)
{
    return std::string(kSharedRunValue) + " (" + FolderKey(EntryFor(companions)) + ")";
}

// The product's Run values of the current user, by name, with their data.
std::map<std::string, std::string> ProductRunValues()
{
    std::map<std::string, std::string> values;
    HKEY run = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &run) != ERROR_SUCCESS)
        return values;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof(name);
        if (RegEnumValueA(run, i, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
        if (std::string(name).rfind(kSharedRunValue, 0) == 0)
            values[name] = RegistryText(HKEY_CURRENT_USER, kRunKey, name);
    }
    RegCloseKey(run);
    return values;
}

void SetRunValue(const std::string& name, const std::string& data)
{
    HKEY run = NULL;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &run, NULL),
        ERROR_SUCCESS);
    RegSetValueExA(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>(data.size() + 1));
    RegCloseKey(run);
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 100000)
{
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        if (condition()) return true;
        Sleep(100);
    }
    return condition();
}

ProcessResult RunInstaller(const std::string& setupFile, const std::string& arguments)
{
    return RunProgram(WindowsPath(setupFile), arguments, 120000);
}

// The running Zentrel Remote Web windows' processes, opened to wait on.
std::vector<HANDLE> TrayProcesses()
{
    std::vector<HANDLE> processes;
    for (HWND window = FindWindowExA(NULL, NULL, kTrayWindowClass, NULL); window != NULL;
         window = FindWindowExA(NULL, window, kTrayWindowClass, NULL)) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        HANDLE process =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (process != NULL) processes.push_back(process);
    }
    return processes;
}

std::string ProcessImage(HANDLE process)
{
    char path[MAX_PATH] = "";
    DWORD size = MAX_PATH;
    QueryFullProcessImageNameA(process, 0, path, &size);
    return path;
}

// Closes every tray program as the uninstaller does, and waits for each.
void CloseTrays()
{
    for (HWND window; (window = FindWindowA(kTrayWindowClass, NULL)) != NULL;) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
        PostMessageA(window, WM_CLOSE, 0, 0);
        if (process == NULL) continue;
        if (WaitForSingleObject(process, 60000) == WAIT_TIMEOUT) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
        }
        CloseHandle(process);
    }
}

// Waits for the processes that the given process started, e.g. the copy
// of itself that an uninstaller starts in the temporary folder.
void WaitForChildrenOf(DWORD parentId)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 process = {};
    process.dwSize = sizeof(process);
    std::vector<HANDLE> children;
    for (BOOL more = Process32First(snapshot, &process); more;
         more = Process32Next(snapshot, &process)) {
        if (process.th32ParentProcessID != parentId) continue;
        HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, process.th32ProcessID);
        if (child != NULL) children.push_back(child);
    }
    CloseHandle(snapshot);
    for (HANDLE child : children) {
        EXPECT_EQ(WaitForSingleObject(child, 110000), WAIT_OBJECT_0);
        CloseHandle(child);
    }
}

struct WindowSearch {
    DWORD processId;
    const std::function<bool(HWND)>* matches;
    HWND found;
};

BOOL CALLBACK NoteWindowOfProcess(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window) || !(*search->matches)(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// The first visible top-level window of a process that matches, within a
// generous bound; NULL when none came.
HWND WaitForWindowOf(DWORD processId, const std::function<bool(HWND)>& matches)
{
    WindowSearch search = {processId, &matches, NULL};
    WaitUntil([&] {
        EnumWindows(NoteWindowOfProcess, reinterpret_cast<LPARAM>(&search));
        return search.found != NULL;
    });
    return search.found;
}

BOOL CALLBACK AppendControlText(HWND control, LPARAM context)
{
    char text[1024] = "";
    GetWindowTextA(control, text, sizeof(text));
    *reinterpret_cast<std::string*>(context) += std::string(text) + "\n";
    return TRUE;
}

// The texts of a window's controls, one a line.
std::string ControlTexts(HWND window)
{
    std::string texts;
    EnumChildWindows(window, AppendControlText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// A program's FileDescription, as Explorer's Details tab shows it.
std::string FileDescription(const std::string& program)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoA(program.c_str(), 0, size, info.data()))
        return "<no version>";
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = NULL;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation))
        return "<no translation>";
    char query[64];
    wsprintfA(query, "\\StringFileInfo\\%04x%04x\\FileDescription", translation->language,
              translation->codePage);
    char* text = NULL;
    if (!VerQueryValueA(info.data(), query, reinterpret_cast<void**>(&text), &length))
        return "<no description>";
    return text;
}

BOOL CALLBACK NoteFirstName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found)
{
    *reinterpret_cast<LPCSTR*>(found) = name;
    return FALSE;
}

// The images of a program's first icon, as its resources hold them.
std::vector<std::string> IconImages(const fs::path& program)
{
    std::vector<std::string> images;
    HMODULE module = LoadLibraryExW(program.wstring().c_str(), NULL,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == NULL) return images;
    LPCSTR group = NULL;
    EnumResourceNamesA(module, RT_GROUP_ICON, NoteFirstName, reinterpret_cast<LONG_PTR>(&group));
    HRSRC found = group == NULL ? NULL : FindResourceA(module, group, RT_GROUP_ICON);
    if (found != NULL) {
        // GRPICONDIR: 3 WORDs, then 14-byte entries whose last WORD is the id.
        auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        WORD count = *reinterpret_cast<const WORD*>(directory + 4);
        for (WORD i = 0; i < count; ++i) {
            WORD id = *reinterpret_cast<const WORD*>(directory + 6 + 14 * i + 12);
            HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(id), RT_ICON);
            if (image == NULL) continue;
            images.emplace_back(static_cast<const char*>(LockResource(LoadResource(module, image))),
                                SizeofResource(module, image));
        }
    }
    FreeLibrary(module);
    std::sort(images.begin(), images.end());
    return images;
}

BOOL CALLBACK NoteListView(HWND control, LPARAM found)
{
    char name[64] = "";
    GetClassNameA(control, name, sizeof(name));
    if (std::strcmp(name, "SysListView32") != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = control;
    return FALSE;
}

// The lines of the details list of an NSIS window in another process, read
// through memory of that process (a list view's text is not marshalled).
std::vector<std::string> DetailLines(HWND window)
{
    std::vector<std::string> lines;
    HWND list = NULL;
    EnumChildWindows(window, NoteListView, reinterpret_cast<LPARAM>(&list));
    if (list == NULL) return lines;
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    HANDLE process =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process == NULL) return lines;
    const SIZE_T kChars = 1024;
    auto* remote = static_cast<BYTE*>(VirtualAllocEx(
        process, NULL, sizeof(LVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count && remote != NULL; ++i) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
        item.cchTextMax = kChars;
        WriteProcessMemory(process, remote, &item, sizeof(item), NULL);
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(remote));
        wchar_t text[kChars] = L"";
        ReadProcessMemory(process, remote + sizeof(LVITEMW), text, sizeof(text) - sizeof(wchar_t),
                          NULL);
        char narrow[kChars * 3] = "";
        WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof(narrow), NULL, NULL);
        lines.push_back(narrow);
    }
    if (remote != NULL) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return lines;
}

// NSIS's own window has a Back button (3); its message boxes have none.
bool IsSetupWindow(HWND window)
{
    return GetDlgItem(window, 3) != NULL;
}
bool IsMessageBox(HWND window)
{
    return GetDlgItem(window, 3) == NULL && GetDlgItem(window, 0xFFFF) != NULL;
}

// Presses a button of a dialog as a click does.
void Press(HWND dialog, int button)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

// A player folder of the test's own, with the stand-in player as winamp.exe.
struct PlayerFolder {
    explicit PlayerFolder(const fs::path& where) : path(where)
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        fs::create_directories(path / "Plugins");
        fs::copy_file(ProgramFolder() + "standin-player.exe", path / "winamp.exe");
        WriteTextFile((path / "winamp.ini").string(), "[Winamp]\n");
        WriteTextFile((path / "Plugins" / "gen_other.dll").string(), "another plug-in\n");
        playersFiles = FilesUnder(path);
    }
    ~PlayerFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        DeleteEntriesUnder(path);
    }
    fs::path Companions() const
    {
        return path / "Plugins" / "ZentrelRemote";
    }
    std::string Uninstaller() const
    {
        return (Companions() / "uninstall.exe").string();
    }
    ProcessResult Install(const std::string& setupFile = SETUP_FILE,
                          const std::string& switches = "/S") const
    {
        return RunInstaller(setupFile, switches + " /D=" + path.string());
    }

    fs::path path;
    std::map<std::string, std::string> playersFiles;
};

class Installer : public testing::Test {
  protected:
    void SetUp() override
    {
        Clean();
        // A space in the folder's name: the registry's command lines must quote it.
        folder = std::make_unique<PlayerFolder>(
            fs::temp_directory_path() /
            ("Zentrel Player " + std::to_string(GetCurrentProcessId())));
    }

    void TearDown() override
    {
        player.Stop();
        folder.reset();
        Clean();
    }

    static void Clean()
    {
        CloseTrays();
        std::error_code ignored;
        for (bool forAllUsers : {false, true})
            fs::remove_all(StartMenuFolder(forAllUsers), ignored);
        // An entry of another spelling, as EntriesOfOtherSpellings... writes.
        RegDeleteKeyA(HKEY_CURRENT_USER,
                      (std::string(kUninstallRoot) + "\\ZentrelRemoteWA-0BADF00D").c_str());
        HKEY run = NULL;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
            for (const auto& [name, data] : ProductRunValues()) RegDeleteValueA(run, name.c_str());
            RegCloseKey(run);
        }
    }

    ProcessResult Install(const std::string& setupFile = SETUP_FILE,
                          const std::string& switches = "/S")
    {
        return folder->Install(setupFile, switches);
    }

    // Runs a copy of the uninstaller from the temporary folder on the
    // installed folder, so that its exit code is its own (README's recipe).
    ProcessResult UninstallAndWait(const PlayerFolder& which)
    {
        fs::path copy = fs::temp_directory_path() /
                        ("zentrel-uninstall-" + std::to_string(GetCurrentProcessId()) + ".exe");
        fs::copy_file(which.Uninstaller(), copy, fs::copy_options::overwrite_existing);
        ProcessResult result =
            RunProgram(copy.string(), "/S _?=" + which.Companions().string(), 120000);
        fs::remove(copy);
        return result;
    }
    ProcessResult UninstallAndWait()
    {
        return UninstallAndWait(*folder);
    }

    // What an install of the release must have added to the player's files:
    // the staged ones, and the README written for the installed folder in
    // place of the zip's.
    std::map<std::string, std::string> ExpectedFiles() const
    {
        std::map<std::string, std::string> expected = folder->playersFiles;
        fs::path stage = WindowsPath(RELEASE_STAGE_DIR);
        for (const auto& [name, bytes] : FilesUnder(stage)) {
            fs::path target = name == kPluginFile ? fs::path("Plugins") / name
                                                  : fs::path("Plugins") / "ZentrelRemote" / name;
            expected[target.string()] = bytes;
        }
        for (const auto& [name, bytes] : FilesUnder(WindowsPath(INSTALLED_STAGE_DIR)))
            expected[(fs::path("Plugins") / "ZentrelRemote" / name).string()] = bytes;
        return expected;
    }

    // The installed files but the uninstaller, which is built at install time.
    std::map<std::string, std::string> InstalledFiles() const
    {
        std::map<std::string, std::string> files = FilesUnder(folder->path);
        EXPECT_EQ(files.erase((fs::path("Plugins") / "ZentrelRemote" / "uninstall.exe").string()),
                  1u)
            << "no uninstaller";
        return files;
    }

    void StartPlayer()
    {
        ASSERT_TRUE(
            player.Start((folder->path / "winamp.exe").string(),
                         "--plugins " + QuoteArgument((folder->path / "Plugins").string())));
        ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();
    }

    // Holds a path open from a process of the test's; Stop(0) on it ends
    // that process and waits until it has ended, which frees the path.
    void Hold(BackgroundProcess& holder, const fs::path& path)
    {
        ASSERT_TRUE(holder.Start("hold_path.exe", QuoteArgument(path.string())));
        ASSERT_TRUE(holder.WaitForLine("holding", 100000)) << path << holder.Output();
    }

    std::unique_ptr<PlayerFolder> folder;
    BackgroundProcess player;
};

TEST_F(Installer, SilentInstallWritesTheFilesAndOneEntryAndThePlayerRunsThePlugin)
{
    ProcessResult result = Install();
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());

    // A folder of the user's own: the entry is the user's, no rights asked.
    Entry entry = EntryFor(folder->Companions());
    ASSERT_EQ(entry.root, HKEY_CURRENT_USER) << "no entry of the user's";
    const std::string uninstaller = "\"" + folder->Uninstaller() + "\"";
    const struct {
        const char* name;
        std::string value;
    } texts[] = {
        {"DisplayName", kProduct},
        {"DisplayVersion", RELEASE_VERSION},
        {"Publisher", "Zentrel Remote Project"},
        {"InstallLocation", folder->Companions().string()},
        {"DisplayIcon", (folder->Companions() / "zentrel-web.exe").string() + ",0"},
        {"UninstallString", uninstaller},
        {"QuietUninstallString", uninstaller + " /S"},
    };
    for (const auto& text : texts) EXPECT_EQ(entry.Text(text.name), text.value) << text.name;
    EXPECT_EQ(RegistryNumber(entry.root, entry.key, "NoModify"), 1u);
    EXPECT_EQ(RegistryNumber(entry.root, entry.key, "NoRepair"), 1u);
    // In KiB, of what was installed: each file rounds on its own.
    uintmax_t bytes = fs::file_size(folder->path / "Plugins" / kPluginFile);
    size_t files = 1;
    for (const auto& file : fs::directory_iterator(folder->Companions())) {
        bytes += fs::file_size(file.path());
        ++files;
    }
    DWORD estimated = RegistryNumber(entry.root, entry.key, "EstimatedSize");
    EXPECT_GE(estimated + files, bytes / 1024);
    EXPECT_LE(estimated, bytes / 1024 + files);
    EXPECT_EQ(EntryCount(), 1);
    EXPECT_EQ(ProductEntries(HKEY_LOCAL_MACHINE).size(), 0u);

    // The Start-menu shortcut starts the tray program, in the user's menu.
    EXPECT_EQ(Shortcuts(false), std::vector<std::string>{"Zentrel Remote Web.lnk"});
    EXPECT_EQ(ShortcutTarget(StartMenuFolder(false) / "Zentrel Remote Web.lnk"),
              (folder->Companions() / kTrayProgram).string());
    EXPECT_EQ(Shortcuts(true), std::vector<std::string>{});
    // Nothing started, nothing to start at log-in, without the switches.
    EXPECT_EQ(FindWindowA(kTrayWindowClass, NULL), HWND(NULL));
    EXPECT_EQ(ProductRunValues(), (std::map<std::string, std::string>{}));

    // The installed controller is of the installer's version and reaches the
    // installed plug-in in the player.
    std::string remotectl = (folder->Companions() / "remotectl.exe").string();
    EXPECT_EQ(RunProgram(remotectl, "--version").output, "remotectl " RELEASE_VERSION "\n");
    StartPlayer();
    ProcessResult status = RunProgram(remotectl, "status");
    EXPECT_EQ(status.exitCode, 0u) << status.errors;
    EXPECT_EQ(status.output, "Stopped\n");
}

// For whom: the user's own folder is the user's install; /ALLUSERS and a
// folder under the programs folder are the machine's, with the all-users
// Start menu. Moving between them leaves one entry.
TEST_F(Installer, TheEntryIsTheUsersUnlessAllUsersAreAskedForOrTheFolderIsTheMachines)
{
    ASSERT_EQ(Install().exitCode, 0u);
    ASSERT_EQ(EntryFor(folder->Companions()).root, HKEY_CURRENT_USER);

    ProcessResult result = Install(SETUP_FILE, "/S /ALLUSERS");
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    Entry entry = EntryFor(folder->Companions());
    EXPECT_EQ(entry.root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(entry.Text("DisplayVersion"), RELEASE_VERSION);
    EXPECT_EQ(EntryCount(), 1);
    EXPECT_EQ(Shortcuts(true), std::vector<std::string>{"Zentrel Remote Web.lnk"});
    EXPECT_EQ(Shortcuts(false), std::vector<std::string>{});

    ASSERT_EQ(UninstallAndWait().exitCode, 0u);
    EXPECT_EQ(EntryCount(), 0);
    EXPECT_EQ(Shortcuts(true), std::vector<std::string>{});

    char programFiles[MAX_PATH] = "";
    ASSERT_TRUE(SHGetFolderPathA(NULL, CSIDL_PROGRAM_FILES, NULL, SHGFP_TYPE_CURRENT,
                                 programFiles) == S_OK);
    PlayerFolder machines(fs::path(programFiles) /
                          ("Zentrel Player " + std::to_string(GetCurrentProcessId())));
    ASSERT_EQ(machines.Install().exitCode, 0u);
    EXPECT_EQ(EntryFor(machines.Companions()).root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(UninstallAndWait(machines).exitCode, 0u);
    EXPECT_EQ(EntryCount(), 0);
}

// The folder that the player's own installer records is the default.
TEST_F(Installer, WithoutAFolderInstallsWhereThePlayerIsRecorded)
{
    HKEY winamp = NULL;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Winamp", 0, NULL, 0, KEY_ALL_ACCESS,
                              NULL, &winamp, NULL),
              ERROR_SUCCESS);
    std::string recorded = RegistryText(HKEY_CURRENT_USER, "Software\\Winamp", NULL);
    std::string value = folder->path.string();
    RegSetValueExA(winamp, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));

    ProcessResult result = RunInstaller(SETUP_FILE, "/S");

    if (recorded == "<missing>") {
        RegDeleteValueA(winamp, NULL);
    } else {
        RegSetValueExA(winamp, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(recorded.c_str()),
                       static_cast<DWORD>(recorded.size() + 1));
    }
    RegCloseKey(winamp);
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_TRUE(fs::exists(folder->path / "Plugins" / kPluginFile));
    EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), RELEASE_VERSION);
}

TEST_F(Installer, RefusesAFolderWithoutThePlayerAndWritesNothing)
{
    fs::remove(folder->path / "winamp.exe");
    std::map<std::string, std::string> before = FilesUnder(folder->path);

    ProcessResult result = Install();
    EXPECT_EQ(result.exitCode, kExitNoPlayer);
    EXPECT_EQ(FilesUnder(folder->path), before);
    EXPECT_FALSE(fs::exists(folder->Companions()));
    EXPECT_EQ(EntryCount(), 0);
}

// A folder with spaces, as PowerShell and script runners pass it: quoted.
// Honoured, or refused with a message; never another folder.
TEST_F(Installer, QuotedFolderSwitchesAreHonouredOrRefused)
{
    const std::string quoted = "/S \"/D=" + folder->path.string() + "\"";
    ProcessResult result = RunInstaller(SETUP_FILE, quoted);
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());
    EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), RELEASE_VERSION);
    EXPECT_EQ(EntryCount(), 1);

    // No full path: refused, and nothing anywhere.
    for (const char* refused : {"/S \"/D=Players\\Winamp 5\"", "/S \"/D=\""}) {
        std::map<std::string, std::string> before = FilesUnder(folder->path);
        result = RunInstaller(SETUP_FILE, refused);
        EXPECT_EQ(result.exitCode, kExitError) << refused;
        EXPECT_EQ(FilesUnder(folder->path), before) << refused;
        EXPECT_EQ(EntryCount(), 1) << refused;
    }

    // A quoted _?= is not NSIS's own: the uninstaller starts its copy in the
    // temporary folder and returns, and that copy removes the folder named.
    fs::path copy = fs::temp_directory_path() /
                    ("zentrel-uninstall-" + std::to_string(GetCurrentProcessId()) + ".exe");
    fs::copy_file(folder->Uninstaller(), copy, fs::copy_options::overwrite_existing);
    BackgroundProcess uninstaller;
    ASSERT_TRUE(
        uninstaller.Start(copy.string(), "/S \"_?=" + folder->Companions().string() + "\""));
    DWORD exitCode = 1;
    ASSERT_TRUE(uninstaller.WaitForExit(110000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    WaitForChildrenOf(uninstaller.ProcessId());
    uninstaller.Stop();
    fs::remove(copy);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(folder->Companions()); }));
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
    EXPECT_EQ(EntryCount(), 0);
}

// The running player holds the DLL: neither an install of another build
// nor the uninstaller may touch anything then.
TEST_F(Installer, WhileThePlayerRunsNeitherInstallNorUninstallChangesAnything)
{
    ASSERT_EQ(Install().exitCode, 0u);
    StartPlayer();
    std::map<std::string, std::string> before = FilesUnder(folder->path);

    ProcessResult install = Install(OLDER_SETUP_FILE, "/S /ALLOWDOWNGRADE");
    EXPECT_EQ(install.exitCode, kExitInUse);
    EXPECT_EQ(FilesUnder(folder->path), before);
    EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), RELEASE_VERSION);

    // _?= runs the uninstaller in place, so that its exit code is its own.
    ProcessResult uninstall =
        RunProgram(folder->Uninstaller(), "/S _?=" + folder->Companions().string(), 120000);
    EXPECT_EQ(uninstall.exitCode, kExitInUse);
    EXPECT_EQ(FilesUnder(folder->path), before);
    EXPECT_EQ(EntryCount(), 1);

    // Once the player is closed, the same install goes through.
    player.Stop();
    EXPECT_EQ(Install(OLDER_SETUP_FILE, "/S /ALLOWDOWNGRADE").exitCode, 0u);
    EXPECT_EQ(FileBytes(folder->path / "Plugins" / kPluginFile), "older build\n");
}

// Any file of the installation in use stops an upgrade and an uninstall
// before they change anything, not only the DLL.
TEST_F(Installer, AnyInstalledFileInUseStopsUpgradeAndUninstallBeforeAnyChange)
{
    ASSERT_EQ(Install(OLDER_SETUP_FILE).exitCode, 0u);
    std::map<std::string, std::string> before = FilesUnder(folder->path);
    for (const char* name : {"zentrel-web.exe", kTrayProgram, "remotectl.exe", "LICENSE.txt"}) {
        BackgroundProcess holder;
        Hold(holder, folder->Companions() / name);

        ProcessResult install = Install();
        EXPECT_EQ(install.exitCode, kExitInUse) << name;
        EXPECT_EQ(FilesUnder(folder->path), before) << name;
        EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), "0.9.0") << name;

        ProcessResult uninstall = UninstallAndWait();
        EXPECT_EQ(uninstall.exitCode, kExitInUse) << name;
        EXPECT_EQ(FilesUnder(folder->path), before) << name;
        EXPECT_EQ(EntryCount(), 1) << name;
        holder.Stop(0);
    }
    ProcessResult upgrade = Install();
    EXPECT_EQ(upgrade.exitCode, 0u) << upgrade.errors;
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());
}

// A program started in the plug-in's folder holds the folder itself: the
// uninstaller leaves everything and its entry, and says so in its exit code,
// until the folder is free.
TEST_F(Installer, AnUninstallThatCannotRemoveEverythingKeepsItsEntryAndExitsNonZero)
{
    ASSERT_EQ(Install().exitCode, 0u);
    std::map<std::string, std::string> before = FilesUnder(folder->path);
    BackgroundProcess holder;
    Hold(holder, folder->Companions());

    ProcessResult held = UninstallAndWait();
    EXPECT_NE(held.exitCode, 0u);
    EXPECT_TRUE(fs::exists(folder->Uninstaller()));
    EXPECT_EQ(EntryFor(folder->Companions()).Text("UninstallString"),
              "\"" + folder->Uninstaller() + "\"");
    EXPECT_EQ(FilesUnder(folder->path), before);

    holder.Stop(0);
    ProcessResult freed = UninstallAndWait();
    EXPECT_EQ(freed.exitCode, 0u);
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
    EXPECT_FALSE(fs::exists(folder->Companions()));
    EXPECT_EQ(EntryCount(), 0);
}

// Two player folders are two installs: removing either leaves the other
// with its files, its entry and its shortcut.
TEST_F(Installer, TwoPlayerFoldersAreTwoInstallsAndRemovingOneLeavesTheOtherWhole)
{
    PlayerFolder second(folder->path.string() + " B");
    ASSERT_EQ(Install().exitCode, 0u);
    std::map<std::string, std::string> firstFiles = FilesUnder(folder->path);
    std::vector<std::string> firstShortcuts = Shortcuts(false);

    ASSERT_EQ(second.Install().exitCode, 0u);
    std::map<std::string, std::string> secondFiles = FilesUnder(second.path);
    EXPECT_EQ(EntryCount(), 2);
    EXPECT_NE(EntryFor(folder->Companions()).key, EntryFor(second.Companions()).key);
    std::vector<std::string> both = Shortcuts(false);
    ASSERT_EQ(both.size(), 2u);
    const std::string secondShortcut = both[0] == firstShortcuts.at(0) ? both[1] : both[0];
    EXPECT_EQ(ShortcutTarget(StartMenuFolder(false) / secondShortcut),
              (second.Companions() / kTrayProgram).string());

    // Installing the second again keeps its own shortcut's name.
    ASSERT_EQ(second.Install().exitCode, 0u);
    EXPECT_EQ(Shortcuts(false), both);

    ASSERT_EQ(UninstallAndWait(second).exitCode, 0u);
    EXPECT_EQ(FilesUnder(second.path), second.playersFiles);
    EXPECT_EQ(FilesUnder(folder->path), firstFiles);
    EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), RELEASE_VERSION);
    EXPECT_EQ(EntryCount(), 1);
    EXPECT_EQ(Shortcuts(false), firstShortcuts);

    // The other order.
    ASSERT_EQ(second.Install().exitCode, 0u);
    ASSERT_EQ(UninstallAndWait().exitCode, 0u);
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
    EXPECT_EQ(FilesUnder(second.path), secondFiles);
    EXPECT_EQ(EntryFor(second.Companions()).Text("DisplayVersion"), RELEASE_VERSION);
    EXPECT_EQ(EntryCount(), 1);
    std::vector<std::string> left = Shortcuts(false);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ShortcutTarget(StartMenuFolder(false) / left[0]),
              (second.Companions() / kTrayProgram).string());
}

TEST_F(Installer, UpgradeOverAnOlderBuildReplacesTheFilesAndKeepsOneEntry)
{
    ASSERT_EQ(Install(OLDER_SETUP_FILE).exitCode, 0u);
    ASSERT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), "0.9.0");

    ProcessResult result = Install();
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());
    EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), RELEASE_VERSION);
    EXPECT_EQ(EntryCount(), 1);
}

// Installers of the time of one entry for every folder wrote it under one
// key with the player's folder, and a shortcut for all users: installing
// into that folder takes them over.
TEST_F(Installer, AnInstallIntoTheFolderOfTheOneSharedEntryTakesItOver)
{
    const std::string shared = std::string(kUninstallRoot) + "\\ZentrelRemoteWA";
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, shared.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                              &key, NULL),
              ERROR_SUCCESS);
    const std::string location = folder->path.string();
    RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(kProduct),
                   static_cast<DWORD>(std::strlen(kProduct) + 1));
    RegSetValueExA(key, "InstallLocation", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(location.c_str()),
                   static_cast<DWORD>(location.size() + 1));
    RegCloseKey(key);
    fs::create_directories(StartMenuFolder(true));
    WriteTextFile((StartMenuFolder(true) / "Zentrel Remote Web.lnk").string(), "old shortcut");

    ProcessResult result = Install();
    EXPECT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, shared, "DisplayName"), "<missing>");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, shared.c_str());
    EXPECT_EQ(EntryCount(), 1);
    EXPECT_EQ(Shortcuts(true), std::vector<std::string>{});
    EXPECT_EQ(Shortcuts(false), std::vector<std::string>{"Zentrel Remote Web.lnk"});
}

// An older build over a newer one: refused silently with a code of its own,
// unless /ALLOWDOWNGRADE says so.
TEST_F(Installer, ADowngradeIsRefusedUnlessAllowed)
{
    ASSERT_EQ(Install().exitCode, 0u);
    std::map<std::string, std::string> before = FilesUnder(folder->path);

    ProcessResult refused = Install(OLDER_SETUP_FILE);
    EXPECT_EQ(refused.exitCode, kExitNewerInstalled);
    EXPECT_EQ(FilesUnder(folder->path), before);
    EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), RELEASE_VERSION);

    // Interactively the question; "No" leaves the folder as it is.
    BackgroundProcess setup;
    ASSERT_TRUE(setup.Start(WindowsPath(OLDER_SETUP_FILE), "/D=" + folder->path.string()));
    HWND window = WaitForWindowOf(setup.ProcessId(), IsSetupWindow);
    ASSERT_NE(window, HWND(NULL)) << "no setup window";
    Press(window, IDOK);  // the folder page's Next
    HWND box = WaitForWindowOf(setup.ProcessId(), IsMessageBox);
    ASSERT_NE(box, HWND(NULL)) << "no question about the downgrade";
    char text[1024] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
    EXPECT_NE(std::string(text).find(RELEASE_VERSION ", newer than this 0.9.0"), std::string::npos)
        << text;
    Press(box, IDNO);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    Press(window, IDCANCEL);
    DWORD exitCode = 0;
    ASSERT_TRUE(setup.WaitForExit(110000, &exitCode));
    EXPECT_EQ(exitCode, 1u);
    EXPECT_EQ(FilesUnder(folder->path), before);

    ProcessResult allowed = Install(OLDER_SETUP_FILE, "/S /ALLOWDOWNGRADE");
    EXPECT_EQ(allowed.exitCode, 0u);
    EXPECT_EQ(FileBytes(folder->path / "Plugins" / kPluginFile), "older build\n");
    EXPECT_EQ(EntryFor(folder->Companions()).Text("DisplayVersion"), "0.9.0");
    EXPECT_EQ(EntryCount(), 1);
}

// /STARTNOW starts the tray program, /AUTOSTART makes it start at log-in;
// the uninstaller closes the running one first and removes its Run entry.
TEST_F(Installer, TheTrayProgramStartsAsAskedAndTheUninstallerStopsIt)
{
    ProcessResult result = Install(SETUP_FILE, "/S /STARTNOW /AUTOSTART");
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    const std::string tray = (folder->Companions() / kTrayProgram).string();
    EXPECT_EQ(ProductRunValues(), (std::map<std::string, std::string>{
                                      {RunValueName(folder->Companions()), "\"" + tray + "\""}}));
    ASSERT_TRUE(WaitUntil([] { return FindWindowA(kTrayWindowClass, NULL) != NULL; }))
        << "the tray program did not start";
    std::vector<HANDLE> running = TrayProcesses();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(ProcessImage(running[0]), tray);

    // Installing again closes the running one (it holds its .exe) and
    // starts the new one.
    result = Install();
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(WaitForSingleObject(running[0], 0), WAIT_OBJECT_0) << "not closed for the upgrade";
    CloseHandle(running[0]);
    ASSERT_TRUE(WaitUntil([] { return FindWindowA(kTrayWindowClass, NULL) != NULL; }))
        << "the tray program was not started again";
    running = TrayProcesses();
    ASSERT_EQ(running.size(), 1u);

    ProcessResult uninstall = UninstallAndWait();
    EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.errors;
    EXPECT_EQ(WaitForSingleObject(running[0], 0), WAIT_OBJECT_0) << "still running";
    DWORD trayExit = 1;
    GetExitCodeProcess(running[0], &trayExit);
    EXPECT_EQ(trayExit, 0u) << "not closed by WM_CLOSE";
    CloseHandle(running[0]);
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
    EXPECT_EQ(ProductRunValues(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(EntryCount(), 0);
}

// As a user clicks through it: a file in use is named and Retry goes on
// once it is free; the last page says for whom it installed and starts the
// tray program as its first box says.
TEST_F(Installer, InteractivelyAFileInUseIsNamedWithRetryAndTheLastPageSaysForWhom)
{
    ASSERT_EQ(Install().exitCode, 0u);
    BackgroundProcess holder;
    Hold(holder, folder->Companions() / "zentrel-web.exe");

    BackgroundProcess setup;
    ASSERT_TRUE(setup.Start(WindowsPath(SETUP_FILE), "/D=" + folder->path.string()));
    HWND window = WaitForWindowOf(setup.ProcessId(), IsSetupWindow);
    ASSERT_NE(window, HWND(NULL)) << "no setup window";
    Press(window, IDOK);  // the folder page's Next

    HWND box = WaitForWindowOf(setup.ProcessId(), IsMessageBox);
    ASSERT_NE(box, HWND(NULL)) << "no message about the file in use";
    char text[1024] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
    EXPECT_NE(
        std::string(text).find((folder->Companions() / "zentrel-web.exe").string() + " is in use"),
        std::string::npos)
        << text;
    EXPECT_NE(GetDlgItem(box, IDRETRY), HWND(NULL));
    holder.Stop(0);
    Press(box, IDRETRY);

    ASSERT_TRUE(WaitUntil([&] {
        return ControlTexts(window).find("Start it when I log in") != std::string::npos;
    })) << "no last page: "
        << ControlTexts(window);
    std::string page = ControlTexts(window);
    EXPECT_NE(page.find("for you alone"), std::string::npos) << page;
    EXPECT_NE(page.find("Start Zentrel Remote Web now"), std::string::npos) << page;
    Press(window, IDOK);  // Finish, with "start now" ticked and "at log-in" not

    DWORD exitCode = 1;
    ASSERT_TRUE(setup.WaitForExit(110000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(WaitUntil([] { return FindWindowA(kTrayWindowClass, NULL) != NULL; }))
        << "the tray program did not start";
    EXPECT_EQ(ProductRunValues(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());
}

// The uninstaller run by hand asks before it closes the running tray
// program, then removes everything.
TEST_F(Installer, InteractivelyTheUninstallerAsksBeforeItClosesTheTrayProgram)
{
    ASSERT_EQ(Install(SETUP_FILE, "/S /STARTNOW").exitCode, 0u);
    ASSERT_TRUE(WaitUntil([] { return FindWindowA(kTrayWindowClass, NULL) != NULL; }));
    std::vector<HANDLE> running = TrayProcesses();
    ASSERT_EQ(running.size(), 1u);

    fs::path copy = fs::temp_directory_path() /
                    ("zentrel-uninstall-" + std::to_string(GetCurrentProcessId()) + ".exe");
    fs::copy_file(folder->Uninstaller(), copy, fs::copy_options::overwrite_existing);
    BackgroundProcess uninstaller;
    ASSERT_TRUE(uninstaller.Start(copy.string(), "_?=" + folder->Companions().string()));
    HWND window = WaitForWindowOf(uninstaller.ProcessId(), IsSetupWindow);
    ASSERT_NE(window, HWND(NULL)) << "no uninstaller window";
    Press(window, IDOK);  // Uninstall

    HWND box = WaitForWindowOf(uninstaller.ProcessId(), IsMessageBox);
    ASSERT_NE(box, HWND(NULL)) << "no question about the running tray program";
    char text[1024] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
    EXPECT_NE(std::string(text).find("Zentrel Remote Web is running"), std::string::npos) << text;
    EXPECT_EQ(WaitForSingleObject(running[0], 0), WAIT_TIMEOUT) << "closed before the answer";
    Press(box, IDOK);

    EXPECT_EQ(WaitForSingleObject(running[0], 110000), WAIT_OBJECT_0);
    CloseHandle(running[0]);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(window, IDOK)) != FALSE; }));
    // The details name what was removed, not a folder that nothing was put in.
    std::vector<std::string> details = DetailLines(window);
    std::string shown;
    for (const std::string& line : details) shown += line + "\n";
    EXPECT_NE(std::find(details.begin(), details.end(),
                        "Remove folder: " + folder->Companions().string() + "\\"),
              details.end())
        << shown;
    for (const std::string& line : details) EXPECT_NE(line.rfind("Output folder:", 0), 0u) << shown;
    Press(window, IDOK);  // Close
    DWORD exitCode = 1;
    ASSERT_TRUE(uninstaller.WaitForExit(110000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    uninstaller.Stop();
    fs::remove(copy);
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
    EXPECT_EQ(EntryCount(), 0);
}

// As Add/Remove Programs may run it: started in its own folder. It copies
// itself to the temporary folder and returns at once, so the test waits for
// its copy, which must not hold the folder it removes.
TEST_F(Installer, SilentUninstallRemovesExactlyWhatWasInstalled)
{
    ASSERT_EQ(Install().exitCode, 0u);
    Entry entry = EntryFor(folder->Companions());
    ASSERT_EQ(entry.Text("QuietUninstallString"), "\"" + folder->Uninstaller() + "\" /S");

    std::string commandLine = QuoteArgument(folder->Uninstaller()) + " /S";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    ASSERT_TRUE(CreateProcessA(folder->Uninstaller().c_str(),          // lpApplicationName
                               &commandLine[0],                        // lpCommandLine
                               NULL,                                   // lpProcessAttributes
                               NULL,                                   // lpThreadAttributes
                               FALSE,                                  // bInheritHandles
                               0,                                      // dwCreationFlags
                               NULL,                                   // lpEnvironment
                               folder->Companions().string().c_str(),  // lpCurrentDirectory
                               &startup, &started));
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 110000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(started.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    WaitForChildrenOf(started.dwProcessId);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(folder->Companions()) && EntryCount() == 0; }));
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
    EXPECT_EQ(Shortcuts(false), std::vector<std::string>{});
}

// The player's own installer records its folder; a test's record is put
// back (or removed) when it ends.
class RecordedPlayerFolder {
  public:
    explicit RecordedPlayerFolder(const std::string& folder)
        : saved_(RegistryText(HKEY_CURRENT_USER, "Software\\Winamp", NULL))
    {
        Set(folder);
    }
    ~RecordedPlayerFolder()
    {
        if (saved_ == "<missing>") {
            RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Winamp", NULL);
        } else {
            Set(saved_);
        }
    }
    static void Set(const std::string& folder)
    {
        HKEY winamp = NULL;
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Winamp", 0, NULL, 0, KEY_SET_VALUE, NULL,
                        &winamp, NULL);
        RegSetValueExA(winamp, NULL, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>(folder.size() + 1));
        RegCloseKey(winamp);
    }

  private:
    std::string saved_;
};

// The tray programs that run from a companion folder.
std::vector<HANDLE> TrayProcessesOf(const fs::path& companions)
{
    std::vector<HANDLE> ours;
    for (HANDLE process : TrayProcesses()) {
        if (SamePath(ProcessImage(process), (companions / kTrayProgram).string())) {
            ours.push_back(process);
        } else {
            CloseHandle(process);
        }
    }
    return ours;
}

bool TrayRunsFrom(const fs::path& companions)
{
    std::vector<HANDLE> running = TrayProcessesOf(companions);
    for (HANDLE process : running) CloseHandle(process);
    return !running.empty();
}

// NSIS takes /D= only when it is a full path, and puts its default folder in
// place of any other without telling; the installer reads its own command
// line so that what it was given is what it installs into, or nothing.
TEST_F(Installer, AFolderSwitchThatIsNotAFullPathIsRefusedAndForwardSlashesAreTaken)
{
    PlayerFolder other(folder->path.string() + " B");
    RecordedPlayerFolder recorded(folder->path.string());
    const fs::path relative = fs::relative(other.path, fs::current_path());
    const std::string driveRelative = other.path.string().substr(0, 2) + relative.string();
    const std::string rootRelative = other.path.string().substr(2);
    for (const std::string& given : {relative.string(), driveRelative, rootRelative,
                                     std::string("Plugins"), std::string(".")}) {
        ProcessResult result = RunInstaller(SETUP_FILE, "/S /D=" + given);
        EXPECT_EQ(result.exitCode, kExitError) << given;
        EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles) << given;
        EXPECT_EQ(FilesUnder(other.path), other.playersFiles) << given;
        EXPECT_EQ(EntryCount(), 0) << given;
    }

    std::string forward = other.path.string();
    std::replace(forward.begin(), forward.end(), '\\', '/');
    ProcessResult result = RunInstaller(SETUP_FILE, "/S /D=" + forward);
    ASSERT_EQ(result.exitCode, 0u) << forward;
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
    EXPECT_TRUE(fs::exists(other.path / "Plugins" / kPluginFile));
    EXPECT_EQ(EntryFor(other.Companions()).Text("DisplayVersion"), RELEASE_VERSION);
    EXPECT_EQ(EntryCount(), 1);
    ASSERT_EQ(UninstallAndWait(other).exitCode, 0u);

    // With no folder recorded the default folder holds no player here: the
    // answer is still that the folder given is no full path.
    RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Winamp", NULL);
    result = RunInstaller(SETUP_FILE, "/S /D=" + relative.string());
    EXPECT_EQ(result.exitCode, kExitError);
    EXPECT_EQ(EntryCount(), 0);
}

// However the folder is spelt, it is one install: one entry, one shortcut,
// and one uninstall removes them all.
TEST_F(Installer, EverySpellingOfOneFolderIsOneInstall)
{
    const std::string path = folder->path.string();
    const std::string name = folder->path.filename().string();
    const std::string parent = folder->path.parent_path().string();
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    std::vector<std::string> spellings = {path, parent + "\\.\\" + name, path + "\\..\\" + name,
                                          upper, path + "\\\\"};
    char shortPath[MAX_PATH] = "";
    if (GetShortPathNameA(path.c_str(), shortPath, MAX_PATH) > 0 && path != shortPath)
        spellings.push_back(shortPath);
    for (const std::string& spelling : spellings) {
        ProcessResult result = RunInstaller(SETUP_FILE, "/S /D=" + spelling);
        ASSERT_EQ(result.exitCode, 0u) << spelling;
        EXPECT_EQ(EntryCount(), 1) << spelling;
        EXPECT_EQ(Shortcuts(false), std::vector<std::string>{"Zentrel Remote Web.lnk"}) << spelling;
        Entry entry = EntryFor(folder->Companions());
        ASSERT_NE(entry.root, HKEY(NULL)) << spelling << ": the entry names another folder";
    }
    ASSERT_EQ(UninstallAndWait().exitCode, 0u);
    EXPECT_EQ(EntryCount(), 0);
    EXPECT_EQ(Shortcuts(false), std::vector<std::string>{});
    EXPECT_EQ(FilesUnder(folder->path), folder->playersFiles);
}

// Earlier versions made an entry per spelling: an install into the folder
// takes over the entries and shortcuts of its other spellings, and so does
// an uninstall.
TEST_F(Installer, EntriesOfOtherSpellingsOfTheFolderAreTakenOver)
{
    const std::string dotted = folder->path.parent_path().string() + "\\.\\" +
                               folder->path.filename().string() + "\\Plugins\\ZentrelRemote";
    const std::string shortcut = "Zentrel Remote Web (dotted).lnk";
    auto writeDottedEntry = [&] {
        const std::string key = std::string(kUninstallRoot) + "\\ZentrelRemoteWA-0BADF00D";
        HKEY entry = NULL;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                  &entry, NULL),
                  ERROR_SUCCESS);
        const std::pair<const char*, std::string> values[] = {{"DisplayName", kProduct},
                                                              {"InstallLocation", dotted},
                                                              {"StartMenuSuffix", " (dotted)"}};
        for (const auto& [name, value] : values)
            RegSetValueExA(entry, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
        RegCloseKey(entry);
        fs::create_directories(StartMenuFolder(false));
        WriteTextFile((StartMenuFolder(false) / shortcut).string(), "old shortcut");
    };
    ASSERT_NO_FATAL_FAILURE(writeDottedEntry());
    ASSERT_EQ(Install().exitCode, 0u);
    EXPECT_EQ(EntryCount(), 1);
    EXPECT_EQ(Shortcuts(false), std::vector<std::string>{"Zentrel Remote Web.lnk"});

    ASSERT_NO_FATAL_FAILURE(writeDottedEntry());
    ASSERT_EQ(UninstallAndWait().exitCode, 0u);
    EXPECT_EQ(EntryCount(), 0);
    EXPECT_EQ(Shortcuts(false), std::vector<std::string>{});
}

// An install or uninstall that is refused leaves Zentrel Remote Web as it
// found it: running.
TEST_F(Installer, ARefusedUpgradeOrUninstallLeavesTheTrayProgramRunning)
{
    ASSERT_EQ(Install(SETUP_FILE, "/S /STARTNOW").exitCode, 0u);
    ASSERT_TRUE(WaitUntil([&] { return TrayRunsFrom(folder->Companions()); }));
    StartPlayer();
    std::map<std::string, std::string> before = FilesUnder(folder->path);

    EXPECT_EQ(Install().exitCode, kExitInUse);
    EXPECT_TRUE(TrayRunsFrom(folder->Companions())) << "closed by a refused upgrade";
    ProcessResult uninstall =
        RunProgram(folder->Uninstaller(), "/S _?=" + folder->Companions().string(), 120000);
    EXPECT_EQ(uninstall.exitCode, kExitInUse);
    EXPECT_TRUE(TrayRunsFrom(folder->Companions())) << "closed by a refused uninstall";
    EXPECT_EQ(FilesUnder(folder->path), before);
    player.Stop();

    // Refused only once the tray program is closed (a console in the
    // folder): it is started again.
    BackgroundProcess holder;
    Hold(holder, folder->Companions());
    EXPECT_EQ(UninstallAndWait().exitCode, kExitInUse);
    EXPECT_TRUE(WaitUntil([&] { return TrayRunsFrom(folder->Companions()); }))
        << "not started again";
    EXPECT_EQ(FilesUnder(folder->path), before);
    EXPECT_EQ(EntryCount(), 1);
}

// Each player folder has its own Zentrel Remote Web: its own program
// running, its own Run value, named after its entry's folder key. The Run
// value of the time of one for every folder goes when it is this folder's.
TEST_F(Installer, EachPlayerFolderHasItsOwnTrayProgramAndLogOnEntry)
{
    PlayerFolder second(folder->path.string() + " B");
    const std::string firstTray = "\"" + (folder->Companions() / kTrayProgram).string() + "\"";
    const std::string secondTray = "\"" + (second.Companions() / kTrayProgram).string() + "\"";
    SetRunValue(kSharedRunValue, firstTray);

    ASSERT_EQ(Install(SETUP_FILE, "/S /STARTNOW /AUTOSTART").exitCode, 0u);
    ASSERT_EQ(second.Install(SETUP_FILE, "/S /STARTNOW /AUTOSTART").exitCode, 0u);
    ASSERT_NE(FolderKey(EntryFor(folder->Companions())), FolderKey(EntryFor(second.Companions())));
    EXPECT_EQ(ProductRunValues(), (std::map<std::string, std::string>{
                                      {RunValueName(folder->Companions()), firstTray},
                                      {RunValueName(second.Companions()), secondTray}}));
    EXPECT_TRUE(WaitUntil([&] { return TrayRunsFrom(folder->Companions()); }));
    EXPECT_TRUE(WaitUntil([&] { return TrayRunsFrom(second.Companions()); }));

    ASSERT_EQ(UninstallAndWait(second).exitCode, 0u);
    EXPECT_FALSE(TrayRunsFrom(second.Companions()));
    EXPECT_TRUE(TrayRunsFrom(folder->Companions()));
    EXPECT_EQ(
        ProductRunValues(),
        (std::map<std::string, std::string>{{RunValueName(folder->Companions()), firstTray}}));

    // The shared value of another folder is that folder's to remove.
    SetRunValue(kSharedRunValue, secondTray);
    const std::string firstValue = RunValueName(folder->Companions());
    ASSERT_EQ(UninstallAndWait().exitCode, 0u);
    EXPECT_EQ(ProductRunValues(),
              (std::map<std::string, std::string>{{kSharedRunValue, secondTray}}));
}

// Started again while it runs, from the same folder: one keeps running
// (the first), however close together the starts; --background (as the
// installer starts it) asks the running one for nothing.
TEST_F(Installer, StartsOfOneFoldersTrayProgramAtTheSameMomentLeaveOneRunning)
{
    ASSERT_EQ(Install().exitCode, 0u);
    const std::string tray = (folder->Companions() / kTrayProgram).string();
    const int kStarts = 4;
    std::vector<std::unique_ptr<BackgroundProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(std::make_unique<BackgroundProcess>());
        ASSERT_TRUE(starts.back()->Start(tray, "--background"));
    }
    // All but one end by themselves, with 0.
    std::vector<HANDLE> running;
    for (;;) {
        running.clear();
        for (auto& start : starts)
            if (WaitForSingleObject(start->Process(), 0) == WAIT_TIMEOUT)
                running.push_back(start->Process());
        if (running.size() <= 1) break;
        ASSERT_NE(WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE,
                                         60000),
                  WAIT_TIMEOUT)
            << running.size() << " keep running";
    }
    for (auto& start : starts) {
        DWORD exitCode = 1;
        if (start->WaitForExit(0, &exitCode)) {
            EXPECT_EQ(exitCode, 0u);
        }
    }
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return TrayRunsFrom(folder->Companions()); }));
}

// The README in the installed folder tells what that folder holds and how
// to remove it; the zip's tells how to install by hand.
TEST_F(Installer, TheInstalledReadmeIsWrittenForTheInstalledFolder)
{
    ASSERT_EQ(Install().exitCode, 0u);
    const std::string readme = FileBytes(folder->Companions() / "README.txt");
    for (const char* zipsOwn : {"These steps are for installing by hand", "This folder holds:"})
        EXPECT_EQ(readme.find(zipsOwn), std::string::npos) << zipsOwn;
    for (const char* installed :
         {"uninstall.exe", "Settings > Apps", "Zentrel Remote Web", "remotectl", RELEASE_VERSION})
        EXPECT_NE(readme.find(installed), std::string::npos) << installed;
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());
}

// A Plugins folder that the install made goes with the uninstall when it is
// empty then; one that was there before stays, even empty.
TEST_F(Installer, APluginsFolderThatTheInstallMadeGoesWithTheUninstall)
{
    fs::remove_all(folder->path / "Plugins");
    ASSERT_EQ(Install().exitCode, 0u);
    ASSERT_EQ(Install().exitCode, 0u);  // again: the folder is still the install's
    ASSERT_EQ(UninstallAndWait().exitCode, 0u);
    EXPECT_FALSE(fs::exists(folder->path / "Plugins"));
    EXPECT_EQ(EntryCount(), 0);

    fs::create_directory(folder->path / "Plugins");
    ASSERT_EQ(Install().exitCode, 0u);
    ASSERT_EQ(UninstallAndWait().exitCode, 0u);
    EXPECT_TRUE(fs::is_directory(folder->path / "Plugins"));
    EXPECT_TRUE(fs::is_empty(folder->path / "Plugins"));
}

// The installer and its uninstaller show the programs' icon, not NSIS's.
TEST_F(Installer, TheInstallerAndTheUninstallerCarryTheProgramsIcon)
{
    ASSERT_EQ(Install().exitCode, 0u);
    const std::vector<std::string> programs = IconImages(folder->Companions() / "zentrel-web.exe");
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(IconImages(WindowsPath(SETUP_FILE)) == programs, true) << "setup.exe";
    EXPECT_EQ(IconImages(folder->Uninstaller()) == programs, true) << "uninstall.exe";
}

// Explorer's Details tab tells the two apart.
TEST_F(Installer, TheUninstallerDescribesItselfAsTheUninstaller)
{
    ASSERT_EQ(Install().exitCode, 0u);
    EXPECT_EQ(FileDescription(WindowsPath(SETUP_FILE)),
              std::string(kProduct) + " " RELEASE_VERSION " setup");
    EXPECT_EQ(FileDescription(folder->Uninstaller()),
              std::string(kProduct) + " " RELEASE_VERSION " uninstaller");
}

}  // namespace
