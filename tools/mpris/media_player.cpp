#include "media_player.h"

#include <cmath>
#include <iostream>
#include <map>
#include <vector>

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

namespace zentrel::mpris {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

const char* const kObjectPath = "/org/mpris/MediaPlayer2";
const char* const kRootInterface = "org.mpris.MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// How long the name stays while zentrel-web cannot be reached: longer
// than a restart takes, short enough that the desktop soon stops offering
// controls that cannot work.
constexpr auto kLostGrace = std::chrono::seconds(2);

const char* const kNotSupported = "org.zentrel.Remote.Error.NotSupported";
const char* const kFailed = "org.zentrel.Remote.Error.Failed";
const char* const kNoPlayer = "org.zentrel.Remote.Error.NoPlayer";

std::map<std::string, sdbus::Variant> ToVariants(const Metadata& metadata)
{
    std::map<std::string, sdbus::Variant> map;
    map["mpris:trackid"] = sdbus::ObjectPath(metadata.trackId);
    if (metadata.title) map["xesam:title"] = *metadata.title;
    if (!metadata.artist.empty()) map["xesam:artist"] = metadata.artist;
    if (!metadata.genre.empty()) map["xesam:genre"] = metadata.genre;
    if (metadata.album) map["xesam:album"] = *metadata.album;
    if (metadata.trackNumber) map["xesam:trackNumber"] = *metadata.trackNumber;
    if (metadata.contentCreated) map["xesam:contentCreated"] = *metadata.contentCreated;
    if (metadata.length) map["mpris:length"] = *metadata.length;
    if (metadata.artUrl) map["mpris:artUrl"] = *metadata.artUrl;
    return map;
}

}  // namespace

MediaPlayer::MediaPlayer(boost::asio::io_context& io, sdbus::IConnection& connection,
                         BusEventLoop& loop, const WebClient& web, std::string busName,
                         WineDrives drives, std::optional<std::filesystem::path> artFolder)
    : connection_(connection),
      loop_(loop),
      web_(web),
      busName_(std::move(busName)),
      drives_(std::move(drives)),
      art_(web, std::move(artFolder)),
      object_(sdbus::createObject(connection, kObjectPath)),
      stateTime_(std::chrono::steady_clock::now()),
      lostTimer_(io)
{
    RegisterRootInterface();
    RegisterPlayerInterface();
    object_->finishRegistration();
}

MediaPlayer::~MediaPlayer()
{
    if (!nameOwned_) return;
    try {
        connection_.releaseName(busName_);
    } catch (const sdbus::Error&) {
        // The bus is gone with us.
    }
}

void MediaPlayer::RegisterRootInterface()
{
    sdbus::IObject& o = *object_;
    o.registerMethod("Raise").onInterface(kRootInterface).implementedAs([] {});
    o.registerMethod("Quit").onInterface(kRootInterface).implementedAs([this] {
        Command("Quit", "api/v1/quit");
    });
    o.registerProperty("CanQuit").onInterface(kRootInterface).withGetter([] { return true; });
    o.registerProperty("CanRaise").onInterface(kRootInterface).withGetter([] { return false; });
    o.registerProperty("HasTrackList").onInterface(kRootInterface).withGetter([] { return false; });
    o.registerProperty("Identity").onInterface(kRootInterface).withGetter([] {
        return std::string("Winamp");
    });
    o.registerProperty("SupportedUriSchemes").onInterface(kRootInterface).withGetter([] {
        return std::vector<std::string>{};
    });
    o.registerProperty("SupportedMimeTypes").onInterface(kRootInterface).withGetter([] {
        return std::vector<std::string>{};
    });
}

void MediaPlayer::RegisterPlayerInterface()
{
    sdbus::IObject& o = *object_;
    // The buttons: each one request to zentrel-web.
    static const struct {
        const char* method;
        const char* path;
    } kButtons[] = {
        {"Next", "api/v1/next"},   {"Previous", "api/v1/previous"},
        {"Pause", "api/v1/pause"}, {"PlayPause", "api/v1/play-pause"},
        {"Stop", "api/v1/stop"},   {"Play", "api/v1/play"},
    };
    for (const auto& button : kButtons) {
        o.registerMethod(button.method)
            .onInterface(kPlayerInterface)
            .implementedAs([this, &button] { Command(button.method, button.path); });
    }
    o.registerMethod("Seek")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Offset")
        .implementedAs([this](std::int64_t offset) { Seek(offset); });
    o.registerMethod("SetPosition")
        .onInterface(kPlayerInterface)
        .withInputParamNames("TrackId", "Position")
        .implementedAs([this](const sdbus::ObjectPath& trackId, std::int64_t position) {
            SetPosition(trackId, position);
        });
    o.registerMethod("OpenUri")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Uri")
        .implementedAs([](const std::string&) {
            throw sdbus::Error(kNotSupported, "this player opens no URIs");
        });
    o.registerSignal("Seeked")
        .onInterface(kPlayerInterface)
        .withParameters<std::int64_t>("Position");

    o.registerProperty("PlaybackStatus").onInterface(kPlayerInterface).withGetter([this] {
        return PlaybackStatus(state_);
    });
    o.registerProperty("LoopStatus")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return LoopStatus(state_); })
        .withSetter([this](const std::string& loop) {
            if (loop != "None" && loop != "Playlist") {
                throw sdbus::Error(
                    kNotSupported,
                    "the player repeats the playlist or nothing, not \"" + loop + "\"");
            }
            Command("LoopStatus", "api/v1/repeat", json{{"on", loop == "Playlist"}});
        });
    o.registerProperty("Rate")
        .onInterface(kPlayerInterface)
        .withGetter([] { return 1.0; })
        // The only rate is 1.0; MPRIS asks that 0.0 pause.
        .withSetter([this](const double& rate) {
            if (rate == 0.0) Command("Rate", "api/v1/pause");
        });
    o.registerProperty("Shuffle")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return state_.shuffle; })
        .withSetter([this](const bool& on) {
            Command("Shuffle", "api/v1/shuffle", json{{"on", on}});
        });
    o.registerProperty("Metadata").onInterface(kPlayerInterface).withGetter([this] {
        return ToVariants(TrackMetadata(state_));
    });
    o.registerProperty("Volume")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return Volume(state_); })
        .withSetter([this](const double& volume) {
            Command("Volume", "api/v1/volume",
                    json{{"level", VolumeLevel(volume, state_.maxVolume)}});
        });
    // Never in PropertiesChanged: it moves all the time while playing.
    o.registerProperty("Position")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return PositionMicroseconds(FreshState()); })
        .withUpdateBehavior(sdbus::Flags::EMITS_NO_SIGNAL);
    o.registerProperty("MinimumRate").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    o.registerProperty("MaximumRate").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    for (const char* name :
         {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"}) {
        o.registerProperty(name).onInterface(kPlayerInterface).withGetter([this] {
            return state_.running;
        });
    }
}

void MediaPlayer::Update(const PlayerState& state)
{
    lostTimer_.cancel();
    const auto now = std::chrono::steady_clock::now();
    const double elapsedSeconds = std::chrono::duration<double>(now - stateTime_).count();
    const PlayerState before = state_;
    state_ = state;
    state_.artUrl = ArtUrl(state);
    stateTime_ = now;

    if (!state.running) {
        OwnName(false);
        nameRefused_ = false;
        return;
    }
    if (!nameOwned_) {
        if (nameRefused_) return;  // tried for this run of the player, and said so
        // Whoever sees the name appear reads the properties afresh.
        OwnName(true);
        return;
    }
    const std::vector<std::string> changed = ChangedPlayerProperties(before, state_);
    if (!changed.empty()) object_->emitPropertiesChangedSignal(kPlayerInterface, changed);
    if (PositionJumped(before, state, elapsedSeconds)) {
        object_->emitSignal("Seeked")
            .onInterface(kPlayerInterface)
            .withArguments(PositionMicroseconds(state));
    }
    loop_.Wake();
}

std::optional<std::string> MediaPlayer::ArtUrl(const PlayerState& state)
{
    // A path on a drive the prefix does not map names no file of ours: no
    // picture rather than a wrong one.
    if (state.track.artPath) {
        if (const auto path = drives_.LinuxPath(*state.track.artPath)) return FileUrl(*path);
        return std::nullopt;
    }
    // A zentrel-web that names no path still serves the picture.
    return art_.UrlFor(state);
}

void MediaPlayer::Lost(const std::string& reason)
{
    lostTimer_.expires_after(kLostGrace);
    lostTimer_.async_wait([this, reason](boost::system::error_code error) {
        if (error) return;
        std::cerr << "zentrel-mpris: lost zentrel-web (" << reason << "); reconnecting\n";
        state_ = PlayerState{};
        OwnName(false);
    });
}

void MediaPlayer::OwnName(bool own)
{
    if (own == nameOwned_) return;
    try {
        if (own) {
            connection_.requestName(busName_);
            std::cerr << "zentrel-mpris: the player runs; " << busName_ << " is on the bus\n";
        } else {
            connection_.releaseName(busName_);
            std::cerr << "zentrel-mpris: no player; " << busName_ << " left the bus\n";
        }
        nameOwned_ = own;
    } catch (const sdbus::Error& error) {
        std::cerr << "zentrel-mpris: " << (own ? "cannot own " : "cannot release ") << busName_
                  << ": " << error.getMessage()
                  << (own ? " (another program has it? --name picks another)" : "") << "\n";
        nameRefused_ = own;
    }
    loop_.Wake();
}

void MediaPlayer::Command(const char* method, const std::string& apiPath,
                          const std::optional<json>& body) const
{
    const http::verb verb = body ? http::verb::put : http::verb::post;
    WebResponse response;
    try {
        response = web_.Send(verb, apiPath, body);
    } catch (const Unreachable& error) {
        throw sdbus::Error(kFailed, std::string(method) + ": zentrel-web cannot be reached (" +
                                        error.what() + ")");
    }
    if (response.status / 100 == 2) return;
    throw sdbus::Error(response.status == 409 ? kNoPlayer : kFailed,
                       std::string(method) + ": " + response.ErrorText());
}

PlayerState MediaPlayer::FreshState() const
{
    try {
        const WebResponse response = web_.Send(http::verb::get, "api/v1/state");
        if (response.status == 200) return ParsePlayerState(json::parse(response.body));
    } catch (const std::exception&) {
        // Unreachable or not a state: the latest event is the best we know.
    }
    return state_;
}

void MediaPlayer::Seek(std::int64_t offsetMicroseconds)
{
    const PlayerState now = FreshState();
    const double target = now.positionSeconds + offsetMicroseconds / 1e6;
    // MPRIS: seeking past the end goes to the next track.
    if (now.lengthSeconds > 0 && target > now.lengthSeconds) {
        Command("Seek", "api/v1/next");
        return;
    }
    Command("Seek", "api/v1/position", json{{"seconds", std::llround(std::max(0.0, target))}});
}

void MediaPlayer::SetPosition(const sdbus::ObjectPath& trackId, std::int64_t positionMicroseconds)
{
    // MPRIS: a position for another track than the current one, or outside
    // the track, is ignored, so that a late request does not move the next.
    if (trackId != TrackId(state_) || positionMicroseconds < 0) return;
    if (state_.lengthSeconds > 0 && positionMicroseconds > state_.lengthSeconds * 1e6) return;
    Command("SetPosition", "api/v1/position",
            json{{"seconds", std::llround(positionMicroseconds / 1e6)}});
}

}  // namespace zentrel::mpris
