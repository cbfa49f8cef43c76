// Freezing a test's programs by their Linux processes: the tests of another
// Wine prefix (another shard of the same run, another run on the machine)
// run programs of the same names, and Wine numbers processes per server, so
// the same words can match theirs too.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/linux_process.h"
#include "support/test_files.h"

namespace {

// Starts a Linux shell whose command line holds marker and whose Wine prefix
// is another one, as another shard's program has; it says it runs by making
// the file ready, and ends by itself a while later.
bool StartProcessOfAnotherPrefix(const std::string& marker, const std::string& ready)
{
    std::string command =
        "Z:\\bin\\sh -c \"WINEPREFIX=/nonexistent/other-prefix exec sh -c '"
        "touch " +
        ready + "; sleep 30; :' " + marker + " </dev/null >/dev/null 2>&1\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

TEST(FrozenProcesses, LeaveTheProcessesOfAnotherWinePrefixRunning)
{
    std::string marker = "frozen-marker-" + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(GetTickCount());
    std::string ready = "/tmp/" + marker + ".ready";
    ASSERT_TRUE(StartProcessOfAnotherPrefix(marker, ready));
    std::string readyFile = WindowsPath(ready);
    DWORD start = GetTickCount();
    while (GetFileAttributesA(readyFile.c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - start < 20000) {
        Sleep(10);
    }
    ASSERT_NE(GetFileAttributesA(readyFile.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the other prefix's process did not start";
    DeleteFileA(readyFile.c_str());

    FrozenProcesses frozen({marker});
    EXPECT_EQ(frozen.Count(), 0) << "a process of another Wine prefix was frozen";
}
