#include "art_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>
#include <utility>

#include "wine_drives.h"

namespace zentrel::mpris {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

// The picture types zentrel-web serves, and the file name ending that lets
// a desktop's image loader recognise each.
const std::pair<const char*, const char*> kPictureTypes[] = {
    {"image/jpeg", ".jpg"}, {"image/png", ".png"},   {"image/gif", ".gif"},
    {"image/bmp", ".bmp"},  {"image/webp", ".webp"},
};

std::optional<std::string> EndingOf(const std::string& contentType)
{
    const std::string type = contentType.substr(0, contentType.find(';'));
    for (const auto& [name, ending] : kPictureTypes) {
        if (type == name) return ending;
    }
    return std::nullopt;
}

// A picture is a few hundred KiB at most as a rule; a zentrel-web that
// does not send it in this time is given up on for that entry.
constexpr int kFetchLimitMs = 10000;

}  // namespace

ArtCache::ArtCache(boost::asio::io_context& io, const WebClient& web,
                   std::optional<fs::path> folder,
                   std::function<void(const std::string&)> onArrived)
    : io_(io), web_(web), folder_(std::move(folder)), onArrived_(std::move(onArrived))
{
    if (!folder_) return;
    // Pictures an earlier run left behind.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(*folder_, error)) {
        if (entry.path().filename().string().rfind("art-", 0) == 0) fs::remove(entry, error);
    }
}

ArtCache::~ArtCache()
{
    Forget();
    // A folder this program made goes with it (when nothing else is in it).
    if (madeFolder_) {
        std::error_code ignored;
        fs::remove(*folder_, ignored);
    }
}

namespace {

// A folder that this user alone can enter, and nobody can swap for a link.
bool IsPrivateFolder(const fs::path& folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<fs::path> ArtCache::PrivateFolder(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder = runtime && *runtime
                                ? fs::path(runtime) / ("zentrel-mpris-" + name)
                                : fs::temp_directory_path() /
                                      ("zentrel-mpris-" + std::to_string(::getuid()) + "-" + name);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT) return folder;  // made when needed
    if (!IsPrivateFolder(folder)) {
        std::cerr << "zentrel-mpris: no pictures: " << folder
                  << " is not a folder of this user's alone\n";
        return std::nullopt;
    }
    return folder;
}

bool ArtCache::HaveFolder()
{
    if (::mkdir(folder_->c_str(), 0700) == 0) {
        madeFolder_ = true;
    } else if (errno != EEXIST) {
        return false;
    }
    return IsPrivateFolder(*folder_);
}

std::optional<std::string> ArtCache::UrlFor(const PlayerState& state)
{
    const EntryKey entry{state.playlistCurrent, state.playlistCount, state.track.nowPlaying,
                         state.track.title,     state.lengthSeconds, state.track.art};
    if (entry_ == entry) return url_;
    entry_ = entry;
    Forget();
    wanted_ = folder_ && state.running && state.track.art;
    if (wanted_ && !fetching_) Fetch();
    return std::nullopt;
}

void ArtCache::Fetch()
{
    fetching_ = entry_;
    std::weak_ptr<ArtCache*> self = self_;
    web_.AsyncSend(io_, http::verb::get, "api/v1/art", std::nullopt, kFetchLimitMs,
                   [self](WebClient::Outcome outcome) {
                       if (const auto cache = self.lock()) (*cache)->Store(outcome);
                   });
}

void ArtCache::Store(const WebClient::Outcome& outcome)
{
    const bool forCurrentEntry = fetching_ == entry_;
    fetching_.reset();
    if (!forCurrentEntry) {
        if (wanted_) Fetch();
        return;
    }
    wanted_ = false;
    if (!outcome.response) return;
    const WebResponse& response = *outcome.response;
    const std::optional<std::string> ending = EndingOf(response.contentType);
    if (response.status != 200 || !ending || !HaveFolder()) return;

    // A new name for each picture: clients keep pictures by their URL.
    const fs::path file = *folder_ / ("art-" + std::to_string(++serial_) + *ending);
    const fs::path partial = fs::path(file).concat(".part");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        if (!out.flush()) return;
    }
    std::error_code error;
    fs::rename(partial, file, error);
    if (error) return;
    file_ = file;
    url_ = FileUrl(file);
    onArrived_(*url_);
}

void ArtCache::Forget()
{
    if (file_) {
        std::error_code ignored;
        fs::remove(*file_, ignored);
    }
    file_.reset();
    url_.reset();
}

}  // namespace zentrel::mpris
