// The tray program's settings: one JSON file,
// %APPDATA%\Zentrel Remote\settings.json, read at start and written whole
// (a temporary file renamed over the old one), so that no reader ever sees
// half of it. The token stays in its own file (access_token.h).
#pragma once

#include <optional>
#include <string>

namespace zentrel::web::tray {

struct TraySettings {
    unsigned short port = 8642;
    bool phonesOn = false;  // listen on every address, with the token
    unsigned pollMs = 250;

    bool operator==(const TraySettings& other) const
    {
        return port == other.port && phonesOn == other.phonesOn && pollMs == other.pollMs;
    }
};

// The settings in text, or nullopt and error saying what is wrong. Fields
// left out keep their defaults; fields this version does not know are
// ignored, so that an older program reads a newer file.
std::optional<TraySettings> ParseSettings(const std::string& text, std::string& error);
std::string SettingsText(const TraySettings& settings);

struct LoadedSettings {
    TraySettings settings;
    // Set when the file could not be read as settings: what to tell the
    // user, once. The file is then kept beside as settings.json.damaged and
    // replaced by the defaults.
    std::optional<std::string> report;
};

// Reads the file; a missing one is made with the defaults.
LoadedSettings LoadSettings(const std::wstring& path);
// False and error when the file cannot be written; the old one is then
// left as it was.
bool SaveSettings(const std::wstring& path, const TraySettings& settings, std::string& error);

// %APPDATA%\Zentrel Remote, made when missing.
std::wstring SettingsFolder();

}  // namespace zentrel::web::tray
