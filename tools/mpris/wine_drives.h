// Windows paths of a Wine prefix as paths of this Linux system: each drive
// letter is a link in the prefix's dosdevices folder (z: usually to /).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentrel::mpris {

class WineDrives {
  public:
    explicit WineDrives(std::filesystem::path prefix);

    // The prefix of WINEPREFIX, or ~/.wine as Wine itself defaults.
    static WineDrives FromEnvironment();

    // "Z:\music\a.jpg" -> "/music/a.jpg" when z: links to /, each part
    // with the case it has on disk ("/Music/A.jpg"). nullopt for paths
    // that are not on a drive letter, for letters with no link, and for
    // files that are not there.
    std::optional<std::filesystem::path> LinuxPath(const std::string& windowsPath) const;

  private:
    std::filesystem::path dosdevices_;
};

// A Linux path as a file:// URL, escaped where a URL needs it.
std::string FileUrl(const std::filesystem::path& path);

}  // namespace zentrel::mpris
