/*
 * Reads, checks and writes the tray program's JSON settings, so that a start always gets usable
 * values. LoadSettings reads the file and hands its text to ParseSettings, which accepts it whole
 * or refuses it whole. A missing or refused file is replaced through SaveSettings with the
 * defaults, while one that cannot be opened is left alone. SaveSettings takes its text from
 * SettingsText, whose field names must match those ParseSettings looks for.
 */
#include "tools/web/tray/settings.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include "tools/endpoint/endpoint.h"

namespace zentrel::web::tray {

namespace {

using Json = nlohmann::json;

const long long kMinPollMs = 50;  // the same bounds as zentrel-web's --poll
const long long kMaxPollMs = 5000;
// Checked twice: ReadWholeFile stops reading soon after passing it, and ParseSettings refuses what
// is over it.
const size_t kMaxSettingsBytes = 64 * 1024;

std::string WindowsError(DWORD error)
{
    return "Windows error " + std::to_string(error);
}

// Where in text the byte at offset lies, as an editor counts: "line 2,
// column 5" (both from 1).
std::string PlaceOf(const std::string& text, size_t offset)
{
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool ReadWholeFile(const std::wstring& path, std::string& text, DWORD& error)
{
    // Sharing for deletion lets another process rename or replace the file while it is open here.
    // Writing is not shared, so the open fails while someone holds the file open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    char buffer[4096];
    DWORD read = 0;
    // The test is <= so that an oversized file is seen as such: after 16 full reads text holds
    // exactly 65536 bytes, and one more read takes it over the limit for ParseSettings to refuse.
    // Text is appended to, so the caller passes it empty.
    while (text.size() <= kMaxSettingsBytes && ReadFile(file, buffer, sizeof buffer, &read, NULL) &&
           read > 0) {
        text.append(buffer, read);
    }
    CloseHandle(file);
    return true;
}

}  // namespace

std::optional<TraySettings> ParseSettings(const std::string& text, std::string& error)
{
    if (text.size() > kMaxSettingsBytes) {
        error = "the file is over 64 KiB";
        return std::nullopt;
    }
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& failure) {
        // The parser counts the byte after the one it stopped at, from 1.
        size_t offset = failure.byte > 0 ? failure.byte - 1 : 0;
        // Stopping at the end means the text was cut short, as with a missing last brace or an
        // empty file; anywhere else a character was wrong.
        if (offset >= text.size()) {
            error = "it ends before its last setting is complete (" + PlaceOf(text, offset) + ")";
        } else {
            error = "it is not written as settings are at " + PlaceOf(text, offset) +
                    " (a misspelt word, a missing quote, comma or brace)";
        }
        return std::nullopt;
    }
    if (!json.is_object()) {
        error = "it does not hold settings: it should be names and values between { and }";
        return std::nullopt;
    }
    TraySettings settings;
    if (json.contains("port")) {
        const Json& port = json["port"];
        // The type test comes first because get throws on a value that is not a number. The range
        // is checked as long long, before narrowing: 65536 cast straight to unsigned short would
        // become 0. A quoted "8642" or 8642.0 is refused too.
        if (!port.is_number_integer() || port.get<long long>() < 1 ||
            port.get<long long>() > 65535) {
            error = "\"port\" must be a whole number from 1 to 65535";
            return std::nullopt;
        }
        settings.port = static_cast<unsigned short>(port.get<long long>());
    }
    if (json.contains("phonesOn")) {
        if (!json["phonesOn"].is_boolean()) {
            error = "\"phonesOn\" must be true or false";
            return std::nullopt;
        }
        settings.phonesOn = json["phonesOn"].get<bool>();
    }
    if (json.contains("pollMs")) {
        const Json& poll = json["pollMs"];
        if (!poll.is_number_integer() || poll.get<long long>() < kMinPollMs ||
            poll.get<long long>() > kMaxPollMs) {
            // The bounds are spelt out in this message, so it must change together with kMinPollMs
            // and kMaxPollMs.
            error = "\"pollMs\" must be a whole number from 50 to 5000";
            return std::nullopt;
        }
        settings.pollMs = static_cast<unsigned>(poll.get<long long>());
    }
    return settings;
}

// Writes just these three fields, so an unknown one that ParseSettings passed over is gone after
// the next save. A new setting needs a line here and a check in ParseSettings.
std::string SettingsText(const TraySettings& settings)
{
    nlohmann::ordered_json json;
    json["port"] = settings.port;
    json["phonesOn"] = settings.phonesOn;
    json["pollMs"] = settings.pollMs;
    return json.dump(2) + "\n";
}

bool SaveSettings(const std::wstring& path, const TraySettings& settings, std::string& error)
{
    // Written beside the file, then renamed over it: a crash or a full disk
    // leaves the old file or the new one, never a part of either.
    std::wstring temporary = path + L".new";
    // CREATE_ALWAYS empties a temporary file left by an interrupted save, and share mode 0 keeps
    // others out until it is closed.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + ToUtf8(temporary) + ": " + WindowsError(GetLastError());
        return false;
    }
    std::string text = SettingsText(settings);
    DWORD written = 0;
    // Flushed before the rename, so that the new name does not come to stand for contents that
    // have not reached the disk.
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL) &&
              written == text.size() && FlushFileBuffers(file);
    // Taken before CloseHandle and DeleteFileW, either of which may overwrite the thread's last
    // error.
    DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(temporary.c_str());
        error = "cannot write " + ToUtf8(temporary) + ": " + WindowsError(writeError);
        return false;
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD moveError = GetLastError();
        DeleteFileW(temporary.c_str());
        error = "cannot replace " + ToUtf8(path) + ": " + WindowsError(moveError);
        return false;
    }
    return true;
}

// Always returns settings that can be used: those of the file, or the defaults that loaded starts
// with. The report is set only when a file was there but could not be opened or parsed.
LoadedSettings LoadSettings(const std::wstring& path)
{
    LoadedSettings loaded;
    std::string text;
    DWORD openError = 0;
    std::string error;
    if (!ReadWholeFile(path, text, openError)) {
        if (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND) {
            // A failure to write is not reported: the defaults are in use either way, and the next
            // start finds the file missing and tries again.
            SaveSettings(path, loaded.settings, error);
            return loaded;
        }
        // Kept as it is: it may be fine, merely locked for a moment.
        loaded.report = "Zentrel Remote Web cannot read its settings in " + ToUtf8(path) + " (" +
                        WindowsError(openError) + ") and runs with the defaults this time.";
        return loaded;
    }
    if (std::optional<TraySettings> settings = ParseSettings(text, error)) {
        loaded.settings = *settings;
        return loaded;
    }
    std::wstring kept = path + L".damaged";
    // Moved away before the save, which would otherwise write over the damaged text. An earlier
    // .damaged file is replaced, so only the latest is kept. If the move fails, the defaults are
    // still saved, and the report then names no kept file.
    bool keptOld = MoveFileExW(path.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    std::string saveError;
    bool replaced = SaveSettings(path, loaded.settings, saveError);
    TraySettings defaults;
    std::string defaultsInWords = "port " + std::to_string(defaults.port) + ", phones " +
                                  (defaults.phonesOn ? "on" : "off") + ", the player read every " +
                                  std::to_string(defaults.pollMs) + " ms";
    loaded.report = "The settings in " + ToUtf8(path) + " were damaged: " + error + ". " +
                    (replaced ? "They are back to the defaults" : "The defaults are used") + " (" +
                    defaultsInWords + "); the phone token is kept" +
                    (keptOld ? ", and the old file as " + ToUtf8(kept) + "." : ".");
    return loaded;
}

std::wstring SettingsFolder()
{
    wchar_t folder[MAX_PATH] = L"";
    DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
    // Zero means the variable is unset or empty, and MAX_PATH or more that it did not fit, leaving
    // the buffer unusable. Both fall back to the current directory.
    std::wstring base = length > 0 && length < MAX_PATH ? folder : L".";
    std::wstring ours = base + L"\\Zentrel Remote";
    // Fails when the folder already exists, the usual case after the first run, so the result is
    // not looked at.
    CreateDirectoryW(ours.c_str(), NULL);
    return ours;
}

}  // namespace zentrel::web::tray
