/*
 * Reads a player's metadata and state by name. One table ties each name to its group, source,
 * message and kind; FindProperty looks a name up there, and ReadProperty switches on the source to
 * ask the player and shape the answer as a format::Value. PropertyCache sits in front of
 * ReadProperty for outputs that may use a name more than once. StatusOf and ReadEntryIdentity
 * query the connection directly, without the table.
 */
#include "tools/remotectl/properties.h"

#include "protocol/remote_messages.h"
#include "protocol/playback.h"

namespace {

using format::PropertyKind;

// clang-format off
// The own keys in the order in which metadata without a KEY lists them.
const Property kProperties[] = {
    // name                    group         source                      message              kind
    {"title",                  Group::Own,    Source::Title,              MR_TEXT_TITLE,       PropertyKind::Text},
    {"artist",                 Group::Own,    Source::Text,               MR_TEXT_ARTIST,      PropertyKind::Text},
    {"album",                  Group::Own,    Source::Text,               MR_TEXT_ALBUM,       PropertyKind::Text},
    {"genre",                  Group::Own,    Source::Text,               MR_TEXT_GENRE,       PropertyKind::Text},
    {"year",                   Group::Own,    Source::Text,               MR_TEXT_YEAR,        PropertyKind::Text},
    {"track",                  Group::Own,    Source::Text,               MR_TEXT_TRACK,       PropertyKind::Text},
    {"length",                 Group::Own,    Source::Length,             0,                   PropertyKind::Text},
    {"art",                    Group::Own,    Source::Text,               MR_TEXT_ALBUM_ART,   PropertyKind::Text},
    {"now-playing",            Group::Own,    Source::Text,               MR_TEXT_NOW_PLAYING, PropertyKind::Text},
    {"xesam:title",            Group::Mpris,  Source::Title,              MR_TEXT_TITLE,       PropertyKind::Text},
    {"xesam:artist",           Group::Mpris,  Source::Text,               MR_TEXT_ARTIST,      PropertyKind::Text},
    {"xesam:album",            Group::Mpris,  Source::Text,               MR_TEXT_ALBUM,       PropertyKind::Text},
    {"xesam:genre",            Group::Mpris,  Source::Text,               MR_TEXT_GENRE,       PropertyKind::Text},
    {"xesam:trackNumber",      Group::Mpris,  Source::TrackNumber,        MR_TEXT_TRACK,       PropertyKind::Number},
    {"xesam:contentCreated",   Group::Mpris,  Source::Text,               MR_TEXT_YEAR,        PropertyKind::Text},
    {"mpris:length",           Group::Mpris,  Source::LengthMicroseconds, 0,                   PropertyKind::Number},
    {"mpris:artUrl",           Group::Mpris,  Source::ArtUrl,             MR_TEXT_ALBUM_ART,   PropertyKind::Text},
    {"mpris:trackid",          Group::Mpris,  Source::TrackId,            0,                   PropertyKind::Text},
    {"status",                 Group::Player, Source::Status,             0,                   PropertyKind::Text},
    {"position",               Group::Player, Source::Position,           0,                   PropertyKind::Number},
    {"volume",                 Group::Player, Source::Volume,             0,                   PropertyKind::Number},
    {"shuffle",                Group::Player, Source::Shuffle,            0,                   PropertyKind::Text},
    {"loop",                   Group::Player, Source::Loop,               0,                   PropertyKind::Text},
    {"playerName",             Group::Player, Source::PlayerName,         0,                   PropertyKind::Text},
    {"playerInstance",         Group::Player, Source::PlayerInstance,     0,                   PropertyKind::Text},
};
// clang-format on

bool IsUnreservedInUrl(unsigned char c)
{
    // Spelled-out ranges do not depend on the locale as isalnum does, and they leave out the bytes
    // from 0x80 up, so each byte of a multi-byte UTF-8 character is encoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// C:\Music\x\folder.jpg as file:///C:/Music/x/folder.jpg and \\server\share\x.jpg
// as file://server/share/x.jpg; every byte of the UTF-8 path outside the
// unreserved characters, the separators and the drive's colon is
// percent-encoded.
std::string FileUrl(const std::string& path)
{
    // The two leading backslashes of a UNC path become the slashes before the server name, so its
    // prefix stops at "file:". A drive path brings no slashes of its own and needs all three.
    bool unc = path.compare(0, 2, "\\\\") == 0;
    std::string url = unc ? "file:" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < path.size(); ++at) {
        // Unsigned, because a negative char would make c >> 4 a negative index into kHex. For é,
        // the bytes C3 A9 become %C3%A9.
        unsigned char c = static_cast<unsigned char>(path[at]);
        if (c == '\\' || c == '/') {
            url += '/';
        } else if (IsUnreservedInUrl(c) || (c == ':' && at == 1 && !unc)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

format::Value Present(const std::string& text)
{
    return format::Value::OfText(text);
}

// A text message's answer; an empty text (a playlist title that is empty)
// counts as none.
format::Value TextOf(const Connection& connection, UINT message)
{
    std::optional<std::string> text = connection.Text(message);
    if (!text || text->empty()) return format::Value::None();
    return Present(*text);
}

}  // namespace

std::string StatusOf(const Connection& connection)
{
    // Any answer but 1 counts as not playing. Only then is the position asked for, so a playing
    // player costs one message instead of two.
    bool playing = connection.Number(MR_IS_PLAYING) == 1;
    long long position = playing ? 0 : connection.Number(MR_POSITION_SECONDS);
    return std::string(zentrel::PlaybackName(zentrel::PlaybackOf(playing, position)));
}

EntryIdentity ReadEntryIdentity(const Connection& connection)
{
    EntryIdentity identity;
    // Neither half is enough alone: two entries can share a title, and a new playlist can put
    // another title at the same index. A missing title reads as "", so two reads without one still
    // compare equal.
    identity.index = connection.Number(MR_PL_CURRENT);
    identity.title = connection.Text(MR_TEXT_NOW_PLAYING).value_or("");
    return identity;
}

const Property* FindProperty(const std::string& name, bool metadataOnly)
{
    // Names must match exactly, case included. The result points into the static table, so it
    // stays valid for the whole run and is never freed; an unknown name gives nullptr, which
    // callers must rule out before they dereference it.
    for (const Property& property : kProperties) {
        if (metadataOnly && property.group == Group::Player) continue;
        if (name == property.name) return &property;
    }
    return nullptr;
}

format::PropertyKind KindOfProperty(const std::string& name)
{
    // Searches the player's own names too, since a format may use them.
    const Property* property = FindProperty(name, false);
    return property == nullptr ? format::PropertyKind::Unknown : property->kind;
}

std::vector<const Property*> ListedMetadataKeys()
{
    std::vector<const Property*> keys;
    for (const Property& property : kProperties) {
        // QueryMetadata pads these names with 12 - name.size() spaces, so a name in this group
        // must not be longer than 12 characters, or that unsigned subtraction wraps round.
        // now-playing, with 11, leaves one space.
        if (property.group == Group::Own) keys.push_back(&property);
    }
    return keys;
}

std::optional<long long> TrackNumberOf(const std::string& tag)
{
    // npos when the tag is all digits or empty, and substr then takes the whole of it. "3/12"
    // gives 1 and the number "3"; "A1" gives 0 and an empty number, refused below.
    size_t digits = tag.find_first_not_of("0123456789");
    std::string number = tag.substr(0, digits);
    // Nine digits at most keep std::stoll from throwing on a value out of range. Leading zeros
    // count towards the nine.
    if (number.empty() || number.size() > 9) return std::nullopt;
    // After the digits only a slash may follow: "3/12" passes, "3a" and "3 of 12" do not.
    if (digits != std::string::npos && tag[digits] != '/') return std::nullopt;
    long long value = std::stoll(number);
    if (value <= 0) return std::nullopt;
    return value;
}

format::Value ReadProperty(const Connection& connection, const Property& property)
{
    switch (property.source) {
        case Source::Text:
            return TextOf(connection, property.message);
        case Source::Title: {
            // The player has a title for every entry of its playlist, tagged
            // or not, and that is the title MPRIS shows.
            format::Value title = TextOf(connection, MR_TEXT_TITLE);
            // TextOf turns an empty tag into none, so an empty title also falls back to the
            // playlist's. The second message is sent only in that case.
            return title.present ? title : TextOf(connection, MR_TEXT_NOW_PLAYING);
        }
        case Source::TrackNumber: {
            format::Value tag = TextOf(connection, MR_TEXT_TRACK);
            // A tag without a usable number, such as "A1" or "0/12", gives no value rather than 0,
            // as the property's kind is Number.
            std::optional<long long> number = tag.present ? TrackNumberOf(tag.text) : std::nullopt;
            return number ? format::Value::OfInteger(*number) : format::Value::None();
        }
        case Source::TrackId: {
            // zentrel-mpris's names, so that a script sees one id on both.
            int count = connection.Number(MR_PL_COUNT);
            int current = connection.Number(MR_PL_CURRENT);
            // An index outside the playlist, such as -1 or any index when the count is 0, gets the
            // NoTrack path. Indexes start at 0, so the third entry ends in Track/2.
            std::string id = current >= 0 && current < count
                                 ? "/org/zentrel/Remote/Track/" + std::to_string(current)
                                 : "/org/mpris/MediaPlayer2/TrackList/NoTrack";
            return Present("'" + id + "'");
        }
        case Source::Length: {
            // Not MR_TEXT_LENGTH: it writes 61:01 past an hour, where every
            // other length remotectl shows reads 1:01:01.
            int seconds = connection.Number(MR_LENGTH_SECONDS);
            if (seconds <= 0) return format::Value{};
            return Present(format::FormatDuration(seconds));
        }
        case Source::LengthMicroseconds: {
            // Held as long long before the multiplication: in 32 bits, 2148 seconds (35:48) times
            // 1000000 would already pass 2147483647. The ll suffix under Source::Position does the
            // same job.
            long long seconds = connection.Number(MR_LENGTH_SECONDS);
            if (seconds <= 0) return format::Value{};
            return format::Value::OfInteger(seconds * 1000000);
        }
        case Source::ArtUrl: {
            std::optional<std::string> path = connection.Text(property.message);
            if (!path || path->empty()) return format::Value{};
            return Present(FileUrl(*path));
        }
        case Source::Status:
            return Present(StatusOf(connection));
        case Source::Position:
            return format::Value::OfInteger(connection.Number(MR_POSITION_SECONDS) * 1000000ll);
        case Source::Volume: {
            // playerctl's scale: 0.0 to 1.0 of the top.
            int top = connection.Number(MR_MAX_VOLUME);
            int level = connection.Number(MR_VOLUME);
            // The cast keeps the division from being done in whole numbers: level 50 of top 200
            // gives 0.25, not 0. A top of 0 or less gives 0.0 instead of a division by zero.
            return format::Value::OfReal(top > 0 ? static_cast<double>(level) / top : 0.0);
        }
        case Source::Shuffle:
            return format::Value::OfBoolean(connection.Number(MR_IS_SHUFFLE) != 0);
        case Source::Loop:
            // The switch has only two states, so "Track" is never reported.
            return Present(connection.Number(MR_IS_REPEAT) != 0 ? "Playlist" : "None");
        case Source::PlayerName: {
            std::string name = zentrel::ToUtf8(zentrel::PlayerNameOf(connection.Player()));
            return name.empty() ? format::Value::None() : Present(name);
        }
        case Source::PlayerInstance:
            return Present(zentrel::ToUtf8(zentrel::PlayerInstanceOf(connection.Player())));
    }
    // The switch handles every Source and has no default, which lets a compiler warn when a new
    // enumerator lacks a case.
    return format::Value{};
}

const format::Value& PropertyCache::Get(const Property& property)
{
    // The key is the name, not the source, so title and xesam:title are read separately. Values
    // that are not present are kept as well and not asked for again. If ReadProperty throws,
    // nothing is stored.
    auto found = values_.find(property.name);
    if (found == values_.end()) {
        found = values_.emplace(property.name, ReadProperty(connection_, property)).first;
    }
    // Inserting into a std::map does not move its other elements, so a reference handed out
    // earlier stays good while the cache lives. The cache never refreshes a value; DescribeOnce
    // and QueryMetadata build a new one for each reading.
    return found->second;
}
