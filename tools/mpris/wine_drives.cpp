/*
 * Finds the Linux file behind a Windows path by following the drive's link in the Wine prefix and
 * then walking the rest of the path one part at a time, and writes Linux paths as file URLs. The
 * disk is read anew on each look-up; only the dosdevices folder is remembered.
 */
#include "wine_drives.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include <boost/url/url.hpp>

namespace zentrel::mpris {

namespace fs = std::filesystem;

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first, as std::equal reads as many characters of b as a has. tolower
    // needs the cast: a negative char is undefined for it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

WineDrives::WineDrives(fs::path prefix) : dosdevices_(std::move(prefix) / "dosdevices") {}

WineDrives WineDrives::FromEnvironment()
{
    // An empty WINEPREFIX counts as unset.
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) {
        return WineDrives(prefix);
    }
    const char* home = std::getenv("HOME");
    return WineDrives(fs::path(home ? home : "") / ".wine");
}

std::optional<fs::path> WineDrives::LinuxPath(const std::string& windowsPath) const
{
    // Refuses network paths ("\\server\a.jpg") and drive-relative ones ("C:a.jpg"), which have no
    // separator after the colon.
    const bool onDrive = windowsPath.size() >= 3 &&
                         std::isalpha(static_cast<unsigned char>(windowsPath[0])) &&
                         windowsPath[1] == ':' && (windowsPath[2] == '\\' || windowsPath[2] == '/');
    if (!onDrive) return std::nullopt;

    // Wine names the links in lower case ("z:").
    const std::string link{static_cast<char>(std::tolower(windowsPath[0])), ':'};
    std::error_code error;
    fs::path target = fs::read_symlink(dosdevices_ / link, error);
    if (error) return std::nullopt;
    // A relative link counts from the folder that holds it: "../drive_c" becomes the prefix's
    // drive_c once normalized below.
    if (target.is_relative()) target = dosdevices_ / target;

    std::string rest = windowsPath.substr(3);
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    // Windows names ignore case and Linux names do not: each part is found
    // as Wine finds it, the exact name first, else one that differs only in
    // case.
    fs::path found = target.lexically_normal();
    // Normalizing has already folded inner ".." parts, so only leading ones reach the loop.
    for (const fs::path& part : fs::path(rest).lexically_normal()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            found = found.parent_path();
            continue;
        }
        if (fs::exists(found / part, error)) {
            found /= part;
            continue;
        }
        std::optional<fs::path> match;
        // If several names differ only in case, the first one listed wins, in no fixed order. A
        // folder that cannot be opened lists nothing, which ends in nullopt.
        for (const fs::directory_entry& entry : fs::directory_iterator(found, error)) {
            if (SameIgnoringCase(entry.path().filename().string(), part.string())) {
                match = entry.path().filename();
                break;
            }
        }
        if (!match) return std::nullopt;
        found /= *match;
    }
    return found;
}

std::string FileUrl(const fs::path& path)
{
    boost::urls::url url;
    url.set_scheme("file");
    url.set_encoded_host("");
    url.set_path(path.string());
    return std::string(url.buffer());
}

}  // namespace zentrel::mpris
