// The installer and its uninstaller as a user runs them, silently, on a
// player folder of the test's own: a copy of the stand-in player as
// winamp.exe, a settings file of the player's and a plug-in that is not
// ours. What must be installed is whatever the release's staging folder
// holds: the DLL into Plugins\, everything else into Plugins\ZentrelRemote\.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const char* const kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZentrelRemoteWA";
const char* const kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char* const kPluginFile = "gen_ZentrelRemoteWA.dll";

// The installer's exit codes, as its script documents them.
const DWORD kExitNoPlayer = 3;
const DWORD kExitPluginInUse = 4;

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

// Add/Remove Programs entries that name this product, under any key.
int ProductEntries()
{
    HKEY uninstall = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_READ, &uninstall) != ERROR_SUCCESS)
        return 0;
    int count = 0;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(uninstall, i, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        std::string key = std::string(kUninstallRoot) + "\\" + name;
        if (RegistryText(HKEY_LOCAL_MACHINE, key, "DisplayName") == "Zentrel Remote for Winamp")
            ++count;
    }
    RegCloseKey(uninstall);
    return count;
}

// The Start-menu shortcuts that the release makes, for all users.
std::vector<fs::path> Shortcuts()
{
    char programs[MAX_PATH] = "";
    SHGetFolderPathA(NULL, CSIDL_COMMON_PROGRAMS, NULL, SHGFP_TYPE_CURRENT, programs);
    std::vector<fs::path> shortcuts;
    std::string titles = RELEASE_SHORTCUT_TITLES;
    for (size_t start = 0; start < titles.size();) {
        size_t end = titles.find('|', start);
        if (end == std::string::npos) end = titles.size();
        shortcuts.push_back(fs::path(programs) / "Zentrel Remote" /
                            (titles.substr(start, end - start) + ".lnk"));
        start = end + 1;
    }
    return shortcuts;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 60000)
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

class Installer : public testing::Test {
  protected:
    void SetUp() override
    {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
        // A space in the folder's name: the registry's command lines must quote it.
        folder =
            fs::temp_directory_path() / ("Zentrel Player " + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder);
        fs::create_directories(folder / "Plugins");
        fs::copy_file(ProgramFolder() + "standin-player.exe", folder / "winamp.exe");
        WriteTextFile((folder / "winamp.ini").string(), "[Winamp]\n");
        WriteTextFile((folder / "Plugins" / "gen_other.dll").string(), "another plug-in\n");
        playersFiles = FilesUnder(folder);
    }

    void TearDown() override
    {
        player.Stop();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    }

    ProcessResult Install(const std::string& setupFile = SETUP_FILE)
    {
        return RunInstaller(setupFile, "/S /D=" + folder.string());
    }

    // What an install of the release must have added to the player's files.
    std::map<std::string, std::string> ExpectedFiles() const
    {
        std::map<std::string, std::string> expected = playersFiles;
        fs::path stage = WindowsPath(RELEASE_STAGE_DIR);
        for (const auto& [name, bytes] : FilesUnder(stage)) {
            fs::path target = name == kPluginFile ? fs::path("Plugins") / name
                                                  : fs::path("Plugins") / "ZentrelRemote" / name;
            expected[target.string()] = bytes;
        }
        return expected;
    }

    // The installed files but the uninstaller, which is built at install time.
    std::map<std::string, std::string> InstalledFiles() const
    {
        std::map<std::string, std::string> files = FilesUnder(folder);
        EXPECT_EQ(files.erase((fs::path("Plugins") / "ZentrelRemote" / "uninstall.exe").string()),
                  1u)
            << "no uninstaller";
        return files;
    }

    void StartPlayer()
    {
        ASSERT_TRUE(player.Start((folder / "winamp.exe").string(),
                                 "--plugins " + QuoteArgument((folder / "Plugins").string())));
        ASSERT_TRUE(player.WaitForLine("ready")) << player.Output();
    }

    std::string Uninstaller() const
    {
        return (folder / "Plugins" / "ZentrelRemote" / "uninstall.exe").string();
    }

    fs::path folder;
    std::map<std::string, std::string> playersFiles;
    BackgroundProcess player;
};

TEST_F(Installer, SilentInstallWritesTheFilesAndOneEntryAndThePlayerRunsThePlugin)
{
    ProcessResult result = Install();
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());

    const std::string uninstaller = "\"" + Uninstaller() + "\"";
    const struct {
        const char* name;
        std::string value;
    } texts[] = {
        {"DisplayName", "Zentrel Remote for Winamp"},
        {"DisplayVersion", RELEASE_VERSION},
        {"Publisher", "Zentrel Remote Project"},
        {"InstallLocation", folder.string()},
        {"UninstallString", uninstaller},
        {"QuietUninstallString", uninstaller + " /S"},
    };
    for (const auto& text : texts)
        EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, text.name), text.value)
            << text.name;
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "NoModify"), 1u);
    EXPECT_EQ(RegistryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "NoRepair"), 1u);
    // In KiB: at least the remote-control program, which is most of it.
    EXPECT_GE(RegistryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "EstimatedSize"),
              fs::file_size(folder / "Plugins" / "ZentrelRemote" / "remotectl.exe") / 1024);
    EXPECT_EQ(ProductEntries(), 1);
    for (const fs::path& shortcut : Shortcuts()) EXPECT_TRUE(fs::exists(shortcut)) << shortcut;

    // The installed controller is of the installer's version and reaches the
    // installed plug-in in the player.
    std::string remotectl = (folder / "Plugins" / "ZentrelRemote" / "remotectl.exe").string();
    EXPECT_EQ(RunProgram(remotectl, "--version").output, "remotectl " RELEASE_VERSION "\n");
    StartPlayer();
    ProcessResult status = RunProgram(remotectl, "status");
    EXPECT_EQ(status.exitCode, 0u) << status.errors;
    EXPECT_EQ(status.output, "Stopped\n");
}

// The folder that the player's own installer records is the default.
TEST_F(Installer, WithoutAFolderInstallsWhereThePlayerIsRecorded)
{
    HKEY winamp = NULL;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Winamp", 0, NULL, 0, KEY_ALL_ACCESS,
                              NULL, &winamp, NULL),
              ERROR_SUCCESS);
    std::string recorded = RegistryText(HKEY_CURRENT_USER, "Software\\Winamp", NULL);
    std::string value = folder.string();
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
    EXPECT_TRUE(fs::exists(folder / "Plugins" / kPluginFile));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), folder.string());
}

TEST_F(Installer, RefusesAFolderWithoutThePlayerAndWritesNothing)
{
    fs::remove(folder / "winamp.exe");
    std::map<std::string, std::string> before = FilesUnder(folder);

    ProcessResult result = Install();
    EXPECT_EQ(result.exitCode, kExitNoPlayer);
    EXPECT_EQ(FilesUnder(folder), before);
    EXPECT_FALSE(fs::exists(folder / "Plugins" / "ZentrelRemote"));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "<missing>");
}

// The running player holds the DLL: neither an install of another build
// nor the uninstaller may touch anything then.
TEST_F(Installer, WhileThePlayerRunsNeitherInstallNorUninstallChangesAnything)
{
    ASSERT_EQ(Install().exitCode, 0u);
    StartPlayer();
    std::map<std::string, std::string> before = FilesUnder(folder);

    ProcessResult install = Install(OLDER_SETUP_FILE);
    EXPECT_EQ(install.exitCode, kExitPluginInUse);
    EXPECT_EQ(FilesUnder(folder), before);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), RELEASE_VERSION);

    // _?= runs the uninstaller in place, so that its exit code is its own.
    fs::path companions = folder / "Plugins" / "ZentrelRemote";
    ProcessResult uninstall = RunProgram(Uninstaller(), "/S _?=" + companions.string(), 120000);
    EXPECT_EQ(uninstall.exitCode, kExitPluginInUse);
    EXPECT_EQ(FilesUnder(folder), before);
    EXPECT_EQ(ProductEntries(), 1);

    // Once the player is closed, the same install goes through.
    player.Stop();
    EXPECT_EQ(Install(OLDER_SETUP_FILE).exitCode, 0u);
    EXPECT_EQ(FileBytes(folder / "Plugins" / kPluginFile), "older build\n");
}

TEST_F(Installer, UpgradeOverAnOlderBuildReplacesTheFilesAndKeepsOneEntry)
{
    ASSERT_EQ(Install(OLDER_SETUP_FILE).exitCode, 0u);
    ASSERT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), "0.9.0");

    ProcessResult result = Install();
    ASSERT_EQ(result.exitCode, 0u) << result.errors;
    EXPECT_EQ(InstalledFiles(), ExpectedFiles());
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), RELEASE_VERSION);
    EXPECT_EQ(ProductEntries(), 1);
}

// As Add/Remove Programs runs it: the uninstaller copies itself to the
// temporary folder and returns at once, so the test waits for its work.
TEST_F(Installer, SilentUninstallRemovesExactlyWhatWasInstalled)
{
    ASSERT_EQ(Install().exitCode, 0u);
    std::string quiet = RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString");
    ASSERT_EQ(quiet, "\"" + Uninstaller() + "\" /S");

    ProcessResult result = RunProgram(Uninstaller(), "/S");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_TRUE(WaitUntil([&] {
        return !fs::exists(folder / "Plugins" / "ZentrelRemote") &&
               RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName") == "<missing>";
    }));
    EXPECT_EQ(FilesUnder(folder), playersFiles);
    EXPECT_EQ(ProductEntries(), 0);
    for (const fs::path& shortcut : Shortcuts()) EXPECT_FALSE(fs::exists(shortcut)) << shortcut;
}

}  // namespace
