#include "media_player.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

#include "protocol/seek_limit.h"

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
// How long a command may take before the caller is told it failed: desktop
// shells wait on media players from their main loop.
constexpr int kCommandLimitMs = 1000;
// Of that second, what the player's answer may take to come back through
// zentrel-web: a command is sent to the player no later than this before
// the limit.
constexpr auto kAnswerMargin = std::chrono::milliseconds(200);
// A silent event stream is normal (a paused player changes nothing), but
// after this long the state is asked for, which also proves zentrel-web
// still answers.
constexpr auto kRefreshAfter = std::chrono::seconds(2);
constexpr auto kRefreshCheck = std::chrono::milliseconds(500);

const char* const kNotSupported = "org.zentrel.Remote.Error.NotSupported";
const char* const kFailed = "org.zentrel.Remote.Error.Failed";
const char* const kNoPlayer = "org.zentrel.Remote.Error.NoPlayer";
const char* const kNotAnswering = "org.zentrel.Remote.Error.NotAnswering";
const char* const kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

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
                         std::string desktopEntry, WineDrives drives,
                         std::optional<std::filesystem::path> artFolder,
                         std::function<void(const std::string&)> onNameTaken)
    : io_(io),
      connection_(connection),
      loop_(loop),
      web_(web),
      busName_(std::move(busName)),
      desktopEntry_(std::move(desktopEntry)),
      drives_(std::move(drives)),
      onNameTaken_(std::move(onNameTaken)),
      art_(io, web, std::move(artFolder), [this](const std::string& url) { PictureArrived(url); }),
      object_(sdbus::createObject(connection, kObjectPath)),
      stateTime_(std::chrono::steady_clock::now()),
      lostTimer_(io),
      refreshTimer_(io)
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

double MediaPlayer::Now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MediaPlayer::RegisterRootInterface()
{
    sdbus::IObject& o = *object_;
    o.registerMethod("Raise").onInterface(kRootInterface).implementedAs([] {});
    o.registerMethod("Quit")
        .onInterface(kRootInterface)
        .implementedAs([this](sdbus::Result<>&& result) {
            Command("Quit", "api/v1/quit", std::nullopt, Answer(std::move(result)));
        });
    o.registerProperty("CanQuit").onInterface(kRootInterface).withGetter([] { return true; });
    // The one message of the plug-in's that brings the player to the front
    // also opens its file dialog: not a raise.
    o.registerProperty("CanRaise").onInterface(kRootInterface).withGetter([] { return false; });
    o.registerProperty("HasTrackList").onInterface(kRootInterface).withGetter([] { return false; });
    o.registerProperty("Identity").onInterface(kRootInterface).withGetter([] {
        return std::string("Winamp");
    });
    o.registerProperty("DesktopEntry").onInterface(kRootInterface).withGetter([this] {
        return desktopEntry_;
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
    // The buttons: each one request to zentrel-web. Those that need an
    // entry do nothing without one, as MPRIS asks of a false CanPlay etc.
    static const struct {
        const char* method;
        const char* path;
        bool needsEntry;
    } kButtons[] = {
        {"Next", "api/v1/next", true},   {"Previous", "api/v1/previous", true},
        {"Pause", "api/v1/pause", true}, {"PlayPause", "api/v1/play-pause", true},
        {"Stop", "api/v1/stop", false},  {"Play", "api/v1/play", true},
    };
    for (const auto& button : kButtons) {
        o.registerMethod(button.method)
            .onInterface(kPlayerInterface)
            .implementedAs([this, &button](sdbus::Result<>&& result) {
                if (button.needsEntry && !HasCurrentEntry(state_)) return result.returnResults();
                Command(button.method, button.path, std::nullopt, Answer(std::move(result)));
            });
    }
    o.registerMethod("Seek")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Offset")
        .implementedAs([this](sdbus::Result<>&& result, std::int64_t offset) {
            Seek(offset, std::move(result));
        });
    o.registerMethod("SetPosition")
        .onInterface(kPlayerInterface)
        .withInputParamNames("TrackId", "Position")
        .implementedAs(
            [this](sdbus::Result<>&& result, const sdbus::ObjectPath& trackId,
                   std::int64_t position) { SetPosition(trackId, position, std::move(result)); });
    o.registerMethod("OpenUri")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Uri")
        .implementedAs([](const std::string&) {
            throw sdbus::Error(kNotSupported, "this player opens no URIs");
        });
    o.registerSignal("Seeked")
        .onInterface(kPlayerInterface)
        .withParameters<std::int64_t>("Position");

    // Properties are answered from the latest state at once; a setter
    // sends its command and returns.
    o.registerProperty("PlaybackStatus").onInterface(kPlayerInterface).withGetter([this] {
        return PlaybackStatus(state_);
    });
    o.registerProperty("LoopStatus")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return LoopStatus(state_); })
        .withSetter([this](const std::string& loop) {
            if (loop == "Track") {
                throw sdbus::Error(kNotSupported,
                                   "the player repeats the playlist or nothing, not a track");
            }
            if (loop != "None" && loop != "Playlist") {
                throw sdbus::Error(kInvalidArgs,
                                   "LoopStatus is None, Track or Playlist, not \"" + loop + "\"");
            }
            Command("LoopStatus", "api/v1/repeat", json{{"on", loop == "Playlist"}}, Report());
        });
    o.registerProperty("Rate")
        .onInterface(kPlayerInterface)
        .withGetter([] { return 1.0; })
        // The only rate is 1.0; MPRIS asks that 0.0 pause.
        .withSetter([this](const double& rate) {
            if (rate == 0.0) Command("Rate", "api/v1/pause", std::nullopt, Report());
        });
    o.registerProperty("Shuffle")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return state_.shuffle; })
        .withSetter([this](const bool& on) {
            Command("Shuffle", "api/v1/shuffle", json{{"on", on}}, Report());
        });
    o.registerProperty("Metadata").onInterface(kPlayerInterface).withGetter([this] {
        return ToVariants(TrackMetadata(state_));
    });
    o.registerProperty("Volume")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return Volume(state_); })
        .withSetter([this](const double& volume) {
            if (std::isnan(volume)) throw sdbus::Error(kInvalidArgs, "the volume is not a number");
            Command("Volume", "api/v1/volume",
                    json{{"level", VolumeLevel(volume, state_.maxVolume)}}, Report());
        });
    // Never in PropertiesChanged: it moves all the time while playing.
    o.registerProperty("Position")
        .onInterface(kPlayerInterface)
        .withGetter([this] {
            return static_cast<std::int64_t>(std::llround(position_.Estimate(Now()) * 1e6));
        })
        .withUpdateBehavior(sdbus::Flags::EMITS_NO_SIGNAL);
    o.registerProperty("MinimumRate").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    o.registerProperty("MaximumRate").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"}) {
        o.registerProperty(name).onInterface(kPlayerInterface).withGetter([this] {
            return HasCurrentEntry(state_);
        });
    }
    o.registerProperty("CanControl").onInterface(kPlayerInterface).withGetter([this] {
        return state_.running;
    });
}

void MediaPlayer::NewStream()
{
    anyRevision_ = true;
}

void MediaPlayer::Update(const PlayerState& state)
{
    // Whatever it says, zentrel-web answers.
    lostTimer_.cancel();
    lostPending_ = false;
    stateTime_ = std::chrono::steady_clock::now();
    // A state read answered after a freeze gives the state from before it,
    // while the stream brings the fresh one: its position is not where the
    // player is now. The same revision still brings a dropped name back
    // (a paused player's state stays the same).
    const bool newer = anyRevision_ || state.revision > state_.revision;
    anyRevision_ = false;
    if (!newer && (nameOwned_ || state.revision < state_.revision)) return;

    const PlayerState before = state_;
    state_ = state;
    state_.artUrl = ArtUrl(state);
    const bool jumped = position_.Observe(state, Now());

    if (!state.running) {
        OwnName(false);
        return;
    }
    if (!nameOwned_) {
        // Whoever sees the name appear reads the properties afresh.
        OwnName(true);
        return;
    }
    const std::vector<std::string> changed = ChangedPlayerProperties(before, state_);
    if (!changed.empty()) object_->emitPropertiesChangedSignal(kPlayerInterface, changed);
    // A seek of ours tells Seeked itself when it is done.
    if (jumped && seeksPending_ == 0) {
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

void MediaPlayer::PictureArrived(const std::string& url)
{
    // zentrel-web names a path now (it was updated): that one counts.
    if (state_.track.artPath) return;
    const PlayerState before = state_;
    state_.artUrl = url;
    if (!nameOwned_) return;
    const std::vector<std::string> changed = ChangedPlayerProperties(before, state_);
    if (!changed.empty()) object_->emitPropertiesChangedSignal(kPlayerInterface, changed);
    loop_.Wake();
}

void MediaPlayer::Lost(const std::string& reason)
{
    // The first loss counts: a later one must not put the end off.
    if (lostPending_) return;
    lostPending_ = true;
    lostTimer_.expires_after(kLostGrace);
    lostTimer_.async_wait([this, reason](boost::system::error_code error) {
        // A state that came in the same turn as the wait completed has
        // cancelled it too late: only a loss still due drops the name.
        if (error || !lostPending_ || lostTimer_.expiry() > std::chrono::steady_clock::now())
            return;
        lostPending_ = false;
        std::cerr << "zentrel-mpris: lost zentrel-web (" << reason << "); reconnecting\n";
        // The calls that the bus queued meanwhile are answered from the last
        // state, not from an empty one (a paused player is not Stopped):
        // the state stays; only the position starts over with the next one.
        OwnName(false);
        position_.Observe(PlayerState{}, Now());
    });
}

void MediaPlayer::StartRefreshing(std::function<void()> onAnswered)
{
    onRefreshed_ = std::move(onAnswered);
    ScheduleRefresh();
}

void MediaPlayer::ScheduleRefresh()
{
    refreshTimer_.expires_after(kRefreshCheck);
    refreshTimer_.async_wait([this](boost::system::error_code error) {
        if (error) return;
        Refresh();
        ScheduleRefresh();
    });
}

void MediaPlayer::Refresh()
{
    if (refreshPending_ || std::chrono::steady_clock::now() - stateTime_ < kRefreshAfter) return;
    refreshPending_ = true;
    web_.AsyncSend(io_, http::verb::get, "api/v1/state", std::nullopt, kCommandLimitMs,
                   [this](WebClient::Outcome outcome) {
                       refreshPending_ = false;
                       if (!outcome.response) {
                           return Lost("zentrel-web does not answer: " + outcome.error);
                       }
                       if (outcome.response->status != 200) {
                           return Lost("the state answered " + outcome.response->ErrorText());
                       }
                       try {
                           Update(ParsePlayerState(json::parse(outcome.response->body)));
                       } catch (const json::exception&) {
                           return Lost("the state is not a state");
                       }
                       if (onRefreshed_) onRefreshed_();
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
        if (own) {
            onNameTaken_("cannot own " + busName_ + ": " + error.getMessage() +
                         " (another zentrel-mpris has it? --name picks another)");
        } else {
            std::cerr << "zentrel-mpris: cannot release " << busName_ << ": " << error.getMessage()
                      << "\n";
        }
    }
    loop_.Wake();
}

void MediaPlayer::Command(const char* method, const std::string& apiPath,
                          const std::optional<json>& body, Done done)
{
    const http::verb verb = body ? http::verb::put : http::verb::post;
    const std::string name = method;
    // The caller hears "failed" after kCommandLimitMs: zentrel-web (same
    // machine, same clock) must not send the command to the player later,
    // nor so late that the player's answer could not come back in time.
    const auto notAfter = std::chrono::system_clock::now() +
                          std::chrono::milliseconds(kCommandLimitMs) - kAnswerMargin;
    web_.AsyncSend(
        io_, verb, apiPath, body, kCommandLimitMs,
        [name, done = std::move(done)](WebClient::Outcome outcome) {
            if (!outcome.response) {
                if (outcome.timedOut) {
                    return done(sdbus::Error(kNotAnswering,
                                             name + ": zentrel-web did not answer within " +
                                                 std::to_string(kCommandLimitMs / 1000) + " s"));
                }
                return done(sdbus::Error(
                    kFailed, name + ": zentrel-web cannot be reached (" + outcome.error + ")"));
            }
            const WebResponse& response = *outcome.response;
            if (response.status / 100 == 2) return done(std::nullopt);
            const char* code = response.status == 409   ? kNoPlayer
                               : response.status == 503 ? kNotAnswering
                                                        : kFailed;
            done(sdbus::Error(code, name + ": " + response.ErrorText()));
        },
        notAfter);
}

MediaPlayer::Done MediaPlayer::Answer(sdbus::Result<>&& result)
{
    auto call = std::make_shared<sdbus::Result<>>(std::move(result));
    return [this, call](const std::optional<sdbus::Error>& error) {
        if (error) {
            call->returnError(*error);
        } else {
            call->returnResults();
        }
        loop_.Wake();
    };
}

MediaPlayer::Done MediaPlayer::Report()
{
    return [](const std::optional<sdbus::Error>& error) {
        if (error) std::cerr << "zentrel-mpris: " << error->getMessage() << "\n";
    };
}

void MediaPlayer::SeekTo(const char* method, double seconds, sdbus::Result<>&& result)
{
    const long long target =
        std::llround(std::clamp(seconds, 0.0, static_cast<double>(zentrel::kMaxSeekSeconds)));
    ++seeksPending_;
    Command(method, "api/v1/position", json{{"seconds", target}},
            [this, target,
             answer = Answer(std::move(result))](const std::optional<sdbus::Error>& error) {
                --seeksPending_;
                if (!error && state_.running) {
                    position_.Set(static_cast<double>(target), state_.playing, Now());
                    object_->emitSignal("Seeked")
                        .onInterface(kPlayerInterface)
                        .withArguments(static_cast<std::int64_t>(target) * 1'000'000);
                }
                answer(error);
            });
}

void MediaPlayer::Seek(std::int64_t offsetMicroseconds, sdbus::Result<>&& result)
{
    if (!HasCurrentEntry(state_)) return result.returnResults();
    const double target = position_.Estimate(Now()) + offsetMicroseconds / 1e6;
    // MPRIS: seeking past the end goes to the next track.
    if (state_.lengthSeconds > 0 && target > state_.lengthSeconds) {
        return Command("Seek", "api/v1/next", std::nullopt, Answer(std::move(result)));
    }
    SeekTo("Seek", target, std::move(result));
}

void MediaPlayer::SetPosition(const sdbus::ObjectPath& trackId, std::int64_t positionMicroseconds,
                              sdbus::Result<>&& result)
{
    // MPRIS: a position for another track than the current one, or outside
    // the track, is ignored, so that a late request does not move the next.
    if (trackId != TrackId(state_) || positionMicroseconds < 0) return result.returnResults();
    if (state_.lengthSeconds > 0 && positionMicroseconds > state_.lengthSeconds * 1e6) {
        return result.returnResults();
    }
    SeekTo("SetPosition", positionMicroseconds / 1e6, std::move(result));
}

}  // namespace zentrel::mpris
