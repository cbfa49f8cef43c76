// Running the project's other programs from a test, as separate processes:
// the stand-in player in the background, a controller to completion.
#pragma once

#include <windows.h>

#include <string>

// The folder of the running test program, ending in a backslash; the DLL and
// the tools are built into the same folder.
std::string ProgramFolder();

// Quotes one argument for a Windows command line.
std::string QuoteArgument(const std::string& argument);

struct ProcessResult {
    DWORD exitCode = 0;
    std::string output;  // stdout, with "\r\n" turned into "\n"
    // stdout byte for byte, for tests of encodings and line ends.
    std::string rawOutput;
    std::string errors;  // stderr, likewise
    bool timedOut = false;
};

// Runs a program of the build folder (e.g. "remotectl.exe"), or one given by
// its full path (e.g. "C:\temp\setup.exe"), with the given
// command-line arguments, already quoted, and waits for it to end. A program
// still running after timeoutMs is terminated and reported as timed out.
ProcessResult RunProgram(const std::string& program, const std::string& arguments,
                         DWORD timeoutMs = 20000);

// A program running beside the test, e.g. the stand-in player. Its stdout is
// read through a pipe; the destructor stops it.
class BackgroundProcess {
  public:
    BackgroundProcess() = default;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess();

    // Starts a program of the build folder, or one given by its full path.
    // False if it could not start.
    bool Start(const std::string& program, const std::string& arguments);

    // Reads the program's stdout until a line equal to `line` arrives.
    // False if the program ends, or timeoutMs passes, first.
    bool WaitForLine(const std::string& line, DWORD timeoutMs = 20000);

    // Reads what the program has written so far, without waiting. A program
    // that writes much (the player's --log) must be read often, or it
    // blocks on the full pipe.
    void ReadOutput()
    {
        ReadAvailable();
    }

    // Everything read from stdout so far, "\r\n" turned into "\n".
    const std::string& Output() const
    {
        return output_;
    }

    // Waits for the program to end by itself; true and its exit code if it
    // did within timeoutMs.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr);

    // Asks the program to close (WM_CLOSE to its top-level windows), waits,
    // and terminates it if it is still running. Returns its exit code.
    DWORD Stop(DWORD timeoutMs = 5000);

    DWORD ProcessId() const
    {
        return processId_;
    }
    HANDLE Process() const
    {
        return process_;
    }

  private:
    void ReadAvailable();

    HANDLE process_ = NULL;
    HANDLE outputPipe_ = NULL;
    DWORD processId_ = 0;
    std::string output_;
    size_t scanned_ = 0;
};
