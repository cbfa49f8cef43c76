#include "support/linux_process.h"

#include <windows.h>

#include <fstream>

namespace {

// The Unix name of a Windows path, by Wine's own export; empty elsewhere.
std::string UnixPath(const std::wstring& path)
{
    using UnixFileName = char*(CDECL*)(const WCHAR*);
    auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixFileName == nullptr) return "";
    char* name = unixFileName(path.c_str());
    if (name == nullptr) return "";
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Single quotes for the shell; the words are the test's own.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int SignalLinuxProcesses(const std::vector<std::string>& words, const std::string& signal,
                         unsigned timeoutMs)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string report = std::string(temp) + "signal-" + std::to_string(GetCurrentProcessId()) +
                         "-" + std::to_string(GetTickCount()) + ".txt";
    // The temporary folder's name is plain ASCII.
    std::string unixReport = UnixPath(std::wstring(report.begin(), report.end()));
    if (unixReport.empty()) return -1;
    // The shell's own command line holds the words too: it skips itself.
    // No double quotes in the script: the Windows command line keeps them.
    std::string script =
        "n=0; for p in /proc/[0-9]*; do pid=${p#/proc/}; "
        "[ $pid = $$ ] && continue; "
        "c=$(tr '\\0' ' ' 2>/dev/null < $p/cmdline) || continue; ok=1; ";
    for (const std::string& word : words) {
        script += "case $c in *" + ShellQuote(word) + "*) ;; *) ok=0;; esac; ";
    }
    // Only this test's prefix: another shard's or another run's programs
    // have the same names, and Wine numbers processes per server, so even a
    // word with this process's id can be theirs too.
    char prefix[2 * MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    if (length > 0 && length < sizeof prefix) {
        script += "[ $ok = 1 ] && { tr '\\0' '\\n' 2>/dev/null < $p/environ | grep -qxF " +
                  ShellQuote("WINEPREFIX=" + std::string(prefix)) + " || ok=0; }; ";
    }
    script += "[ $ok = 1 ] && kill -" + signal +
              " $pid 2>/dev/null && n=$((n+1)); done; echo $n > " +
              ShellQuote(unixReport + ".part") + "; mv " + ShellQuote(unixReport + ".part") + " " +
              ShellQuote(unixReport);
    std::string command = "Z:\\bin\\sh -c \"" + script + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        return -1;
    }
    // NOTE: Wine gives a Unix program a handle that never signals: wait for
    // its report instead.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DWORD start = GetTickCount();
    for (;;) {
        std::ifstream file(report);
        int count = -1;
        if (file >> count) {
            file.close();
            DeleteFileA(report.c_str());
            return count;
        }
        if (GetTickCount() - start > timeoutMs) return -1;
        Sleep(20);
    }
}

FrozenProcesses::FrozenProcesses(std::vector<std::string> words) : words_(std::move(words))
{
    count_ = SignalLinuxProcesses(words_, "STOP");
    frozen_ = count_ > 0;
}

FrozenProcesses::~FrozenProcesses()
{
    Thaw();
}

void FrozenProcesses::Thaw()
{
    if (!frozen_) return;
    frozen_ = false;
    SignalLinuxProcesses(words_, "CONT");
}
