/*
 * Starts other programs with their output sent into anonymous pipes and gathers what they write.
 * RunProgram sees one child through from start to end, while BackgroundProcess holds a child's
 * process handle and pipe between calls until Stop releases them. Both build on
 * MakeInheritablePipe, StartChild and ReadWaitingBytes, and both poll the pipe instead of blocking
 * on it. Text collected by BackgroundProcess stays in output_, with scanned_ marking how far
 * WaitForLine has looked.
 */
#include "testkit/child_process.h"

#include <vector>

namespace {

// Drops each '\r', not just one before a '\n', so text converted piece by piece comes out right
// even when a read ends between the two characters.
std::string WithoutCarriageReturns(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '\r') result += c;
    }
    return result;
}

// Starts program with arguments, its stdout and stderr into the given pipe
// ends (or NUL when null). The child inherits only those handles.
bool StartChild(const std::string& program, const std::string& arguments, HANDLE output,
                HANDLE errors, PROCESS_INFORMATION& started)
{
    // A drive letter ("C:\temp\setup.exe" has ':' at index 1) or a leading double backslash marks
    // a full path; a name like "remotectl.exe" gets the test program's folder in front.
    bool fullPath = (program.size() > 1 && program[1] == ':') || program.rfind("\\\\", 0) == 0;
    std::string path = fullPath ? program : ProgramFolder() + program;
    std::string commandLine = QuoteArgument(path) + " " + arguments;
    // CreateProcessA takes the command line as a non-const pointer, so it gets a writable copy
    // with its own ending zero.
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = NULL;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    // Handle inheritance must be on for the pipe ends to reach the child. On success the caller
    // owns both handles in started.
    return CreateProcessA(path.c_str(), writable.data(), NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL,
                          NULL, &startup, &started) != FALSE;
}

bool MakeInheritablePipe(HANDLE& readEnd, HANDLE& writeEnd)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return false;
    // The read end stays with the parent; a copy in the child would keep the pipe readable after
    // the parent had closed its own end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Appends whatever the pipe holds now, without waiting for more.
void ReadWaitingBytes(HANDLE pipe, std::string& text)
{
    DWORD available = 0;
    // ReadFile would block on an empty pipe, hence the peek before each read. 10000 waiting bytes
    // need at least three passes through the 4096-byte buffer. A failing peek, as on a broken
    // pipe, ends the loop too.
    while (PeekNamedPipe(pipe, NULL, 0, NULL, &available, NULL) && available > 0) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof(buffer), &got, NULL) || got == 0) break;
        text.append(buffer, got);
    }
}

// Closes the program's windows as a user would, except the plug-in's
// endpoint window, which the program itself must destroy at quit.
BOOL CALLBACK CloseWindowOfProcess(HWND window, LPARAM processId)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    // EnumWindows visits the top-level windows of all processes, so the owner must be compared.
    // The message is posted, so a hung window cannot hold up the caller.
    if (owner == static_cast<DWORD>(processId) &&
        lstrcmpA(className, "ZENTREL_MEDIA_REMOTE") != 0) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

}  // namespace

std::string ProgramFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string folder(path);
    // Keeps the last separator, as callers append a file name directly: "C:\build\tests.exe" gives
    // "C:\build\".
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// An argument with no blank, tab or quote is returned as it is; an empty one becomes a pair of
// quotes, or it would vanish from the command line.
std::string QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        // Backslashes are only counted here, because how many to write depends on the character
        // after them: one before a quote becomes three and then the quote, one before a letter
        // stays one.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are escaped, and the quote too.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

ProcessResult RunProgram(const std::string& program, const std::string& arguments, DWORD timeoutMs)
{
    ProcessResult result;
    HANDLE outputRead, outputWrite, errorsRead, errorsWrite;
    if (!MakeInheritablePipe(outputRead, outputWrite)) return result;
    if (!MakeInheritablePipe(errorsRead, errorsWrite)) return result;

    PROCESS_INFORMATION child = {};
    bool started = StartChild(program, arguments, outputWrite, errorsWrite, child);
    // The child has its own copies. Left open, these inheritable ends would also pass to programs
    // started later.
    CloseHandle(outputWrite);
    CloseHandle(errorsWrite);
    if (!started) {
        CloseHandle(outputRead);
        CloseHandle(errorsRead);
        result.exitCode = static_cast<DWORD>(-1);
        result.errors = "could not start " + program;
        return result;
    }

    // NOTE: the pipes are read while the child runs and drained once it has
    // ended, never read to their end: under Wine the desktop process that
    // the first window of a session starts inherits the child's pipes and
    // keeps them open long after the child is gone.
    std::string output, errors;
    DWORD start = GetTickCount();
    // Each 5 ms without an exit empties both pipes, so a child that writes much does not block on
    // a full one.
    while (WaitForSingleObject(child.hProcess, 5) == WAIT_TIMEOUT) {
        ReadWaitingBytes(outputRead, output);
        ReadWaitingBytes(errorsRead, errors);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - start > timeoutMs) {
            result.timedOut = true;
            TerminateProcess(child.hProcess, 1);
            // TerminateProcess returns before the process is gone; after this wait the loop
            // condition sees the exit and leaves.
            WaitForSingleObject(child.hProcess, INFINITE);
        }
    }
    // Picks up what the child wrote between the last poll and its end.
    ReadWaitingBytes(outputRead, output);
    ReadWaitingBytes(errorsRead, errors);
    GetExitCodeProcess(child.hProcess, &result.exitCode);
    CloseHandle(outputRead);
    CloseHandle(errorsRead);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    result.rawOutput = output;
    result.output = WithoutCarriageReturns(output);
    result.errors = WithoutCarriageReturns(errors);
    return result;
}

BackgroundProcess::~BackgroundProcess()
{
    Stop();
}

// Only stdout is piped. On success the object owns the process handle and the read end until Stop;
// if the program cannot be started, outputPipe_ goes back to NULL, which turns ReadAvailable into
// a no-op.
bool BackgroundProcess::Start(const std::string& program, const std::string& arguments)
{
    HANDLE outputWrite;
    if (!MakeInheritablePipe(outputPipe_, outputWrite)) return false;
    PROCESS_INFORMATION child = {};
    bool started = StartChild(program, arguments, outputWrite, NULL, child);
    CloseHandle(outputWrite);
    if (!started) {
        CloseHandle(outputPipe_);
        outputPipe_ = NULL;
        return false;
    }
    CloseHandle(child.hThread);
    process_ = child.hProcess;
    processId_ = child.dwProcessId;
    return true;
}

void BackgroundProcess::ReadAvailable()
{
    if (outputPipe_ == NULL) return;
    std::string waiting;
    ReadWaitingBytes(outputPipe_, waiting);
    output_ += WithoutCarriageReturns(waiting);
}

// Looks at complete lines in order and moves scanned_ past each, so a later call finds only later
// lines. With "a\nready\nb\n", waiting for "ready" leaves scanned_ at 8; "b" can still be found,
// "a" cannot.
bool BackgroundProcess::WaitForLine(const std::string& line, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        ReadAvailable();
        size_t end;
        while ((end = output_.find('\n', scanned_)) != std::string::npos) {
            bool found = output_.compare(scanned_, end - scanned_, line) == 0;
            scanned_ = end + 1;
            if (found) return true;
        }
        if (process_ == NULL || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
            // The program may have written more between the read above and its end, so the pipe is
            // read once more before answering.
            ReadAvailable();
            return output_.find(line + "\n", scanned_) != std::string::npos;
        }
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(10);
    }
}

// Leaves exitCode untouched on false, and keeps the handles open for Stop. The pipe is not read
// during the wait, so a program with much output can block until the timeout.
bool BackgroundProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode)
{
    if (process_ == NULL || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    ReadAvailable();
    if (exitCode != nullptr) GetExitCodeProcess(process_, exitCode);
    return true;
}

// Goes from asking to forcing: a program with no window to close gets timeoutMs to end by itself
// and is then terminated with code 1. Without a process it returns 0 at once, so the destructor
// may follow an explicit call.
DWORD BackgroundProcess::Stop(DWORD timeoutMs)
{
    if (process_ == NULL) return 0;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        EnumWindows(CloseWindowOfProcess, static_cast<LPARAM>(processId_));
        if (WaitForSingleObject(process_, timeoutMs) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
        }
    }
    // The last output and the exit code must be fetched before the handles are closed; Output()
    // keeps the text afterwards.
    ReadAvailable();
    DWORD exitCode = 0;
    GetExitCodeProcess(process_, &exitCode);
    CloseHandle(process_);
    CloseHandle(outputPipe_);
    process_ = NULL;
    outputPipe_ = NULL;
    return exitCode;
}
