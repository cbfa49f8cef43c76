#include "tools/remotectl/output.h"

#include "tools/endpoint/endpoint.h"

// Writes UTF-8 text at once. A console shows bytes in its own (OEM) code
// page, so there the text goes as UTF-16; pipes and files get the UTF-8
// bytes as they are, with no byte-order mark and no "\r".
bool Write(DWORD stream, const std::string& text)
{
    if (text.empty()) return true;
    HANDLE output = GetStdHandle(stream);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(output, &mode)) {
        std::wstring wide = zentrel::FromUtf8(text);
        return WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written,
                             NULL) != FALSE;
    }
    // NOTE: a write to a pipe whose reader has gone fails here; under Wine
    // a Unix pipe's (`| head`) fails with ERROR_PIPE_NOT_CONNECTED (233).
    return WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, NULL) !=
               FALSE &&
           written == text.size();
}

bool OutputReaderHasGone()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(output) != FILE_TYPE_PIPE) return false;
    // NOTE: PeekNamedPipe and GetNamedPipeInfo need read access, which the
    // write end of an anonymous pipe lacks; a zero-byte write needs none and
    // fails with ERROR_NO_DATA once the read end is closed (under Wine too).
    DWORD written = 0;
    return WriteFile(output, "", 0, &written, NULL) == FALSE &&
           (GetLastError() == ERROR_NO_DATA || GetLastError() == ERROR_BROKEN_PIPE ||
            GetLastError() == ERROR_PIPE_NOT_CONNECTED);
}

bool Print(const std::string& text)
{
    return Write(STD_OUTPUT_HANDLE, text);
}

bool PrintLine(const std::string& line)
{
    return Print(line + "\n");
}

void Complain(const std::string& message)
{
    if (!message.empty()) Write(STD_ERROR_HANDLE, "remotectl: " + message + "\n");
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}
