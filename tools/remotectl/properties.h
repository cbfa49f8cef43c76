// The values remotectl reads from a player by name: the metadata keys, its
// own and MPRIS's, and the player's state, for metadata and --format.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/remotectl/connection.h"
#include "tools/remotectl/format.h"

// Where a property's value comes from.
enum class Source {
    Text,         // the text message's title reply
    Title,        // the title tag, else the playlist title, as zentrel-mpris shows it
    TrackNumber,  // MR_TEXT_TRACK's leading number, when it is one (3 of 3/12)
    TrackId,      // the current entry as zentrel-mpris names it, quoted as playerctl prints it
    Length,       // MR_LENGTH_SECONDS as m:ss or h:mm:ss, when there is a length
    LengthMicroseconds,  // MR_LENGTH_SECONDS in microseconds
    ArtUrl,              // MR_TEXT_ALBUM_ART as a file:/// URL
    Status,
    Position,
    Volume,
    Shuffle,
    Loop,
    PlayerName,
    PlayerInstance,
};

enum class Group {
    Own,     // a metadata key, listed by metadata without a KEY
    Mpris,   // a metadata key in MPRIS's names
    Player,  // --format only
};

struct Property {
    const char* name;
    Group group;
    Source source;
    UINT message;  // Text and ArtUrl: the text message
    format::PropertyKind kind;
};

// Playing, Paused or Stopped, by the controllers' one rule (playback.h).
std::string StatusOf(const Connection& connection);

// Which entry is current: its index and playlist title. Read before and
// after an output's values, it tells whether they all describe one track.
struct EntryIdentity {
    int index = -1;
    std::string title;

    bool operator==(const EntryIdentity& other) const
    {
        return index == other.index && title == other.title;
    }
    bool operator!=(const EntryIdentity& other) const
    {
        return !(*this == other);
    }
};

EntryIdentity ReadEntryIdentity(const Connection& connection);

// A property by its name; metadataOnly leaves out the player's own
// (status, volume, ...), which are for --format only.
const Property* FindProperty(const std::string& name, bool metadataOnly);

// What --format's checks need to know of a name.
format::PropertyKind KindOfProperty(const std::string& name);

// The own metadata keys, in the order in which metadata without a KEY lists
// them.
std::vector<const Property*> ListedMetadataKeys();

// The track tag's leading number (3 of "3/12"), when the tag starts with a
// positive number.
std::optional<long long> TrackNumberOf(const std::string& tag);

// Asks the player for the property's value.
format::Value ReadProperty(const Connection& connection, const Property& property);

// Reads each property at most once for one output.
class PropertyCache {
  public:
    explicit PropertyCache(const Connection& connection) : connection_(connection) {}

    const format::Value& Get(const Property& property);

  private:
    const Connection& connection_;
    std::map<std::string, format::Value> values_;
};
