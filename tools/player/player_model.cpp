// The simulated media player; see player_model.h for the behaviour.
#include "player_model.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

// ---------------------------------------------------------------- playlist

namespace {

// ParsePlaylist accepts only these keys, in lower case, because GetExtendedFileInfo lowers the
// requested name before it looks it up. The "unknown tag" message in ParsePlaylist spells out the
// same list, so a new key has to be added in both places.
const char* const kTagKeys[] = {"album", "artist", "title", "genre", "year", "track"};

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // compare clamps the range to the text's length, so a text shorter than the prefix compares
    // unequal instead of throwing.
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// A whole decimal integer that fits in int, with an optional sign.
bool ParseInt(const std::string& text, int& value)
{
    // strtol leaves end on the terminating zero for an empty text, so without this test "" would
    // pass as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long number = strtol(text.c_str(), &end, 10);
    // Anything left after the digits refuses the text, such as "12x" or a lone "+". With the
    // 32-bit long of Windows, overflow shows up as ERANGE; the INT_MIN and INT_MAX tests matter
    // where long is wider.
    if (*end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    // strtol skips leading blanks by itself, so "#EXTINF: 754,x" has to be refused here.
    if (text[0] == ' ' || text[0] == '\t') return false;
    value = static_cast<int>(number);
    return true;
}

bool IsTagKey(const std::string& key)
{
    for (const char* known : kTagKeys) {
        if (key == known) return true;
    }
    return false;
}

bool IsAbsolute(const std::string& name)
{
    // Drive-relative names count too, because GetFullPathNameA resolves them itself and putting
    // the playlist's folder in front would spoil them.
    if (name.size() >= 2 && name[1] == ':') return true;  // C:\x, also C:x
    return !name.empty() && (name[0] == '\\' || name[0] == '/');
}

std::string FullPath(const std::string& path)
{
    // With no buffer the call answers the size needed including the terminating zero; with a
    // buffer it answers the length without it. A second answer of size or more therefore means the
    // result did not fit. Every failure falls back to the path as given.
    DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<char> buffer(size);
    DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
    if (length == 0 || length >= size) return path;
    return std::string(buffer.data(), length);
}

std::string At(const std::string& sourceName, int line)
{
    return sourceName + ":" + std::to_string(line) + ": ";
}

// What has been read for the entry whose file line is still to come.
struct PendingEntry {
    PlaylistEntry entry;
    bool hasRating = false;
    int firstLine = 0;  // of the first line that belongs to the entry
};

}  // namespace

// Reads line by line, collecting the #EXT lines in pending until a file line completes the entry.
// Entries gather in a local vector that is swapped into out only at the end, so an error on the
// last line still leaves out as it was.
bool ParsePlaylist(const std::string& text, const std::string& folder,
                   const std::string& sourceName, std::vector<PlaylistEntry>& out,
                   std::string& error)
{
    std::vector<PlaylistEntry> entries;
    PendingEntry pending;
    std::istringstream lines(text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(lines, raw)) {
        ++lineNumber;
        // A UTF-8 byte order mark would otherwise hide the "#EXTM3U" behind it, and the first line
        // would be taken for a file name.
        if (lineNumber == 1 && StartsWith(raw, "\xEF\xBB\xBF")) raw.erase(0, 3);
        std::string line = Trim(raw);
        if (line.empty()) continue;
        // The entry keeps the number of its earliest line, so an entry that ends up without a file
        // is reported where it began.
        int entryLine = pending.firstLine != 0 ? pending.firstLine : lineNumber;

        if (line == "#EXTM3U") {
            // Blank lines are counted as well, so a header that follows an empty first line is an
            // error.
            if (lineNumber != 1) {
                error = At(sourceName, lineNumber) + "#EXTM3U belongs on the first line";
                return false;
            }
        } else if (StartsWith(line, "#EXTINF:")) {
            if (pending.entry.hasTitle) {
                error = At(sourceName, lineNumber) + "second #EXTINF for one entry";
                return false;
            }
            size_t comma = line.find(',');
            int seconds = 0;
            // The prefix takes 8 characters. In "#EXTINF:754,Harbour Lights" the comma is at 11,
            // so substr(8, 3) gives "754" and the title starts at 12; later commas stay in the
            // title.
            if (comma == std::string::npos || !ParseInt(line.substr(8, comma - 8), seconds)) {
                error = At(sourceName, lineNumber) + "expected #EXTINF:<seconds>,<title>";
                return false;
            }
            pending.entry.lengthSeconds = seconds;
            pending.entry.title = line.substr(comma + 1);
            pending.entry.hasTitle = true;
            pending.firstLine = entryLine;
        } else if (StartsWith(line, "#EXTTAG:")) {
            size_t equals = line.find('=');
            if (equals == std::string::npos) {
                error = At(sourceName, lineNumber) + "expected #EXTTAG:<key>=<value>";
                return false;
            }
            // In "#EXTTAG:album=Blue Hours" the '=' is at 13, so the key is the 5 characters from
            // 8 and the value starts at 14.
            std::string key = line.substr(8, equals - 8);
            if (!IsTagKey(key)) {
                error = At(sourceName, lineNumber) + "unknown tag \"" + key +
                        "\" (album, artist, title, genre, year, track)";
                return false;
            }
            if (pending.entry.tags.count(key) != 0) {
                error = At(sourceName, lineNumber) + "second \"" + key + "\" tag for one entry";
                return false;
            }
            pending.entry.tags[key] = line.substr(equals + 1);
            pending.firstLine = entryLine;
        } else if (StartsWith(line, "#EXTRATING:")) {
            int rating = 0;
            if (!ParseInt(line.substr(11), rating) || rating < 0 || rating > 5) {
                error = At(sourceName, lineNumber) + "expected #EXTRATING:<0 to 5>";
                return false;
            }
            // A separate flag is needed because a rating of 0 is valid and equals the default, so
            // the value cannot tell whether a line was seen.
            if (pending.hasRating) {
                error = At(sourceName, lineNumber) + "second #EXTRATING for one entry";
                return false;
            }
            pending.entry.rating = rating;
            pending.hasRating = true;
            pending.firstLine = entryLine;
        } else if (StartsWith(line, "#EXT")) {
            // This branch must come after the known prefixes, since they all start with "#EXT". A
            // line such as "#EXTM3U8" also ends up here. Without a colon, find gives npos and the
            // whole line is quoted.
            error = At(sourceName, lineNumber) + "unknown line " + line.substr(0, line.find(':'));
            return false;
        } else if (line[0] == '#') {
            // A comment.
        } else {
            // The condition covers both tests: an absolute line or an empty folder leaves the line
            // alone. Otherwise folder "C:\m" and line "music\01.mp3" give "C:\m\music\01.mp3".
            std::string path = IsAbsolute(line) || folder.empty() ? line : folder + "\\" + line;
            pending.entry.file = FullPath(path);
            entries.push_back(pending.entry);
            // Starts afresh so that no title, tag or rating leaks into the next entry.
            pending = PendingEntry();
        }
    }
    // Only the #EXTINF, #EXTTAG and #EXTRATING branches set firstLine, so comments and blank lines
    // after the last file are fine.
    if (pending.firstLine != 0) {
        error = At(sourceName, pending.firstLine) + "entry has no file line";
        return false;
    }
    out.swap(entries);
    return true;
}

bool LoadPlaylist(const std::string& path, std::vector<PlaylistEntry>& out, std::string& error)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = path + ": cannot open the playlist (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // The bytes are read untranslated; the CR of a CRLF line end is removed later by Trim in
    // ParsePlaylist.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    CloseHandle(file);

    std::string full = FullPath(path);
    // The folder is cut before its last separator, which ParsePlaylist puts back: "C:\list.m3u"
    // gives "C:", and a relative "a.mp3" then becomes "C:\a.mp3".
    std::string folder = full.substr(0, full.find_last_of("\\/"));
    return ParsePlaylist(text, folder, path, out, error);
}

// ---------------------------------------------------------------- recording

bool operator==(const ReceivedMessage& a, const ReceivedMessage& b)
{
    return a.posted == b.posted && a.command == b.command && a.code == b.code &&
           a.argument == b.argument;
}

bool operator!=(const ReceivedMessage& a, const ReceivedMessage& b)
{
    return !(a == b);
}

std::string ToString(const ReceivedMessage& message)
{
    std::string text = message.posted ? "posted " : "sent ";
    text += message.command ? "command " : "request ";
    text += std::to_string(message.code);
    // Only the low 32 bits are shown, as a signed number, so an argument that is an address on
    // 64-bit Windows prints shortened.
    int argument = static_cast<int>(message.argument);
    // A request shows its argument even when it is 0; a command shows its lParam only when it is
    // not.
    if (!message.command) {
        text += "(" + std::to_string(argument) + ")";
    } else if (argument != 0) {
        text += "(lParam " + std::to_string(argument) + ")";
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const ReceivedMessage& message)
{
    return out << ToString(message);
}

ReceivedMessage SentRequest(int code, WPARAM argument)
{
    return ReceivedMessage{false, false, code, argument};
}

ReceivedMessage SentCommand(int id)
{
    return ReceivedMessage{false, true, id, 0};
}

ReceivedMessage PostedCommand(int id)
{
    return ReceivedMessage{true, true, id, 0};
}

// ---------------------------------------------------------------- model

PlayerModel::PlayerModel() : clock([] { return GetTickCount(); }) {}

void PlayerModel::SetPlaylist(const std::vector<PlaylistEntry>& entries)
{
    // Volume, shuffle, repeat, the recording and the counters survive a new playlist. tick_ needs
    // no reset, because it is read only while playing and SetState stamps it on the way there.
    playlist_ = entries;
    current_ = 0;
    state_ = PlayState::Stopped;
    positionMs_ = 0;
}

const std::vector<PlaylistEntry>& PlayerModel::Playlist() const
{
    return playlist_;
}

int PlayerModel::CurrentIndex() const
{
    return current_;
}

PlayState PlayerModel::State() const
{
    return state_;
}

int PlayerModel::PositionMs() const
{
    long long position = positionMs_;
    // The unsigned 32-bit difference stays right when the tick count wraps: from 0xFFFFFF00 to
    // 0x00000100 is 512 ms.
    if (state_ == PlayState::Playing) position += static_cast<DWORD>(clock() - tick_);
    long long end = EndMs();
    // The position is held at the end on reading only; positionMs_ is not changed. An entry of 754
    // seconds stops at 754000.
    if (end >= 0 && position > end) position = end;
    return position > INT_MAX ? INT_MAX : static_cast<int>(position);
}

int PlayerModel::Volume() const
{
    return volume_;
}

bool PlayerModel::Shuffle() const
{
    return shuffle_;
}

bool PlayerModel::Repeat() const
{
    return repeat_;
}

int PlayerModel::FileDialogRequests() const
{
    return fileDialogRequests_;
}

bool PlayerModel::ExitRequested() const
{
    return exitRequested_;
}

bool PlayerModel::HasCurrent() const
{
    // This is false for an empty playlist, where current_ is 0 all the same, so it has to be asked
    // before playlist_[current_] is used.
    return current_ >= 0 && current_ < static_cast<int>(playlist_.size());
}

void PlayerModel::RetitleCurrent(const std::string& title)
{
    if (!HasCurrent()) return;
    playlist_[static_cast<size_t>(current_)].title = title;
    playlist_[static_cast<size_t>(current_)].hasTitle = true;
}

long long PlayerModel::EndMs() const
{
    if (!HasCurrent() || playlist_[current_].lengthSeconds < 0) return -1;
    // The long long factor keeps the product from overflowing int, which would happen above
    // 2147483 seconds. A length of 0 is a real end and pins the position to 0.
    return playlist_[current_].lengthSeconds * 1000LL;
}

void PlayerModel::SetPosition(long long ms)
{
    long long end = EndMs();
    if (ms < 0) ms = 0;
    if (end >= 0 && ms > end) ms = end;
    positionMs_ = ms;
    // Stamped together with positionMs_, since PositionMs adds the time since tick_; setting one
    // without the other would make the position jump.
    tick_ = clock();
}

// The position is kept as "positionMs_ at tick_", so it is fixed before the
// state changes.
void PlayerModel::SetState(PlayState state)
{
    // Playing with positionMs_ 1000 at tick 5000 and the clock at 8000, this stores 4000 at 8000,
    // and a pause then holds 4000. On resuming it stamps tick_ anew, so the paused time is not
    // counted.
    SetPosition(PositionMs());
    state_ = state;
}

void PlayerModel::MoveTo(int index)
{
    // The index is not checked here; callers pass one inside the playlist. state_ is left alone,
    // so a playing player goes on with the new entry.
    current_ = index;
    SetPosition(0);
}

LRESULT PlayerModel::HandleRequest(WPARAM argument, LPARAM code)
{
    LRESULT answer = 0;
    // What the override wrote to answer counts only when it returns true; otherwise the model
    // answers for itself.
    if (answerOverride && answerOverride(static_cast<int>(code), argument, answer)) return answer;
    return OwnAnswer(argument, code);
}

LRESULT PlayerModel::OwnAnswer(WPARAM argument, LPARAM code)
{
    // Takes the low 32 bits, so 0xFFFFFD66 is read as -666 whether or not the sender widened the
    // sign.
    int value = static_cast<int>(argument);  // arguments are signed 32-bit numbers
    int count = static_cast<int>(playlist_.size());
    switch (code) {
        case IPC_STARTPLAY:
            // Works as the play command does, restarting at 0, but is not recorded as a command
            // since it bypasses ReceiveCommand.
            HandleCommand(WINAMP_BUTTON2);
            return 0;
        case IPC_ISPLAYING:
            if (state_ == PlayState::Playing) return PLAYSTATE_PLAYING;
            if (state_ == PlayState::Paused) return PLAYSTATE_PAUSED;
            return 0;
        case IPC_GETOUTPUTTIME:
            if (argument == OUTPUTTIME_POSITION_MS) return PositionMs();
            if (argument == OUTPUTTIME_LENGTH_SECONDS && HasCurrent()) {
                // Every negative length is answered as -1, so "#EXTINF:-5,x" gives -1 too.
                return playlist_[current_].lengthSeconds < 0 ? -1
                                                             : playlist_[current_].lengthSeconds;
            }
            return -1;
        case IPC_JUMPTOTIME:
            // As the host does: -1 when nothing plays, 1 when the jump lands
            // past the end, else 0.
            if (state_ == PlayState::Stopped) return -1;
            SetPosition(value);
            // Compares the requested value, because SetPosition has already clamped the stored
            // one. With 754 seconds, 800000 answers 1 and leaves 754000, while 754000 itself
            // answers 0.
            return EndMs() >= 0 && value > EndMs() ? 1 : 0;
        case IPC_SETPLAYLISTPOS:
            if (value >= 0 && value < count) MoveTo(value);
            return 0;
        case IPC_SETVOLUME:
            // The query is tested before the clamp, so asking for the volume does not change it.
            // Other values are clamped: -5 sets 0 and 300 sets 255.
            if (value == IPC_VOLUME_QUERY) return volume_;
            volume_ = value < 0 ? 0 : value > 255 ? 255 : value;
            return 0;
        case IPC_GETLISTLENGTH:
            return count;
        case IPC_GETLISTPOS:
            return current_;
        case IPC_GETPLAYLISTFILE:
            if (value < 0 || value >= count) return 0;
            // The answer points into playlist_ itself; the model keeps ownership and the caller
            // must not free it.
            return reinterpret_cast<LRESULT>(playlist_[value].file.c_str());
        case IPC_GETPLAYLISTTITLE:
            if (value < 0 || value >= count || !playlist_[value].hasTitle) return 0;
            // An empty title answers the address of "", while a missing one answered 0 above. The
            // address holds only until that string is next assigned.
            return reinterpret_cast<LRESULT>(playlist_[value].title.c_str());
        case IPC_GET_SHUFFLE:
            return shuffle_ ? 1 : 0;
        case IPC_GET_REPEAT:
            return repeat_ ? 1 : 0;
        case IPC_SET_SHUFFLE:
            shuffle_ = argument != 0;
            return 0;
        case IPC_SET_REPEAT:
            repeat_ = argument != 0;
            return 0;
        case IPC_GET_EXTENDED_FILE_INFO:
            return GetExtendedFileInfo(reinterpret_cast<const extendedFileInfoStruct*>(argument));
        case IPC_SETRATING:
            if (HasCurrent() && value >= 0 && value <= 5) playlist_[current_].rating = value;
            return 0;
        case IPC_GETRATING:
            return HasCurrent() ? playlist_[current_].rating : 0;
        default:
            return 0;
    }
}

// The entry is found by its file name, whatever the case; the first entry
// with that name answers. A tag that exists answers 1 even when empty.
LRESULT PlayerModel::GetExtendedFileInfo(const extendedFileInfoStruct* request) const
{
    if (request == nullptr || request->filename == nullptr || request->metadata == nullptr) {
        return 0;
    }
    for (const PlaylistEntry& entry : playlist_) {
        if (lstrcmpiA(entry.file.c_str(), request->filename) != 0) continue;
        std::string key = request->metadata;
        // Lowers a copy, so the caller's record is not altered; the stored keys are already in
        // lower case.
        CharLowerBuffA(&key[0], static_cast<DWORD>(key.size()));
        auto tag = entry.tags.find(key);
        // The search ends at the first matching file even when it lacks the tag; later entries
        // with the same name are not tried.
        if (tag == entry.tags.end()) return 0;
        if (request->ret != nullptr && request->retlen > 0) {
            size_t length = tag->second.size();
            // retlen counts the terminating zero: "Blue Hours" with retlen 5 copies 4 characters,
            // "Blue", and puts the zero at index 4. The test above keeps retlen - 1 from wrapping
            // at 0.
            if (length > request->retlen - 1) length = request->retlen - 1;
            memcpy(request->ret, tag->second.data(), length);
            request->ret[length] = '\0';
        }
        return 1;
    }
    return 0;
}

void PlayerModel::HandleCommand(int id)
{
    int count = static_cast<int>(playlist_.size());
    switch (id) {
        case WINAMP_BUTTON1:
            // With three entries, index 2 goes to 1 and index 0 wraps to 2.
            if (count > 0) MoveTo(current_ > 0 && current_ <= count ? current_ - 1 : count - 1);
            break;
        case WINAMP_BUTTON2:
            if (!HasCurrent()) break;
            SetState(PlayState::Playing);
            // Discards the position that SetState has just carried over, so play restarts a paused
            // or already playing entry from the beginning.
            SetPosition(0);
            break;
        case WINAMP_BUTTON3:
            // Toggles between playing and paused; a stopped player stays stopped.
            if (state_ == PlayState::Playing)
                SetState(PlayState::Paused);
            else if (state_ == PlayState::Paused)
                SetState(PlayState::Playing);
            break;
        case WINAMP_BUTTON4:
            SetState(PlayState::Stopped);
            SetPosition(0);
            break;
        case WINAMP_BUTTON5:
            // With three entries, index 1 goes to 2 and index 2 wraps to 0.
            if (count > 0) MoveTo(current_ + 1 < count && current_ >= 0 ? current_ + 1 : 0);
            break;
        case WINAMP_FILE_PLAY:
            ++fileDialogRequests_;
            if (log != nullptr) {
                // For a command from the window this line follows the command's own, because
                // ReceiveCommand logs before it calls HandleCommand.
                fprintf(log, "file dialog requested\n");
                fflush(log);
            }
            break;
        case WINAMP_EXIT:
            exitRequested_ = true;
            break;
        default:
            break;
    }
}

// Repeats the override step of HandleRequest instead of calling it, because the log must know
// whether the answer was forced. Recording comes first, so an override already finds the message
// in received; logging comes last, since it prints the answer.
LRESULT PlayerModel::ReceiveRequest(bool posted, WPARAM argument, LPARAM code)
{
    Record(ReceivedMessage{posted, false, static_cast<int>(code), argument});
    LRESULT answer = 0;
    bool overridden = answerOverride && answerOverride(static_cast<int>(code), argument, answer);
    if (!overridden) answer = OwnAnswer(argument, code);
    LogRequest(posted, argument, code, answer, overridden);
    return answer;
}

void PlayerModel::ReceiveCommand(bool posted, WPARAM wParam, LPARAM lParam)
{
    // The whole wParam is the id, so a notification code in its high word makes a different,
    // unknown id.
    ReceivedMessage message{posted, true, static_cast<int>(wParam), static_cast<WPARAM>(lParam)};
    Record(message);
    if (log != nullptr) {
        fprintf(log, "%s\n", ToString(message).c_str());
        fflush(log);
    }
    HandleCommand(static_cast<int>(wParam));
}

void PlayerModel::Record(const ReceivedMessage& message)
{
    // Picks one of the two maps by reference; a code seen for the first time starts at 0. Counting
    // does not depend on the trimming below.
    ++(message.command ? commandCounts : requestCounts)[message.code];
    // With a limit of 1024, the message that finds 2048 held drops the oldest 1024 and leaves
    // 1025. The remaining ones are thus moved once per 1024 messages, not for each.
    if (receivedLimit != 0 && received.size() >= 2 * receivedLimit) {
        received.erase(received.begin(),
                       received.end() - static_cast<std::ptrdiff_t>(receivedLimit));
    }
    received.push_back(message);
}

// The model's own text answers are shown with the number; an overridden
// answer is shown as a number only, since it may be any value at all.
void PlayerModel::LogRequest(bool posted, WPARAM argument, LPARAM code, LRESULT answer,
                             bool overridden) const
{
    if (log == nullptr) return;
    std::string line = ToString(ReceivedMessage{posted, false, static_cast<int>(code), argument});
    line += " -> " + std::to_string(static_cast<int>(answer));
    if (overridden) {
        line += " (forced)";
    } else if ((code == IPC_GETPLAYLISTFILE || code == IPC_GETPLAYLISTTITLE) && answer != 0) {
        line += " \"" + std::string(reinterpret_cast<const char*>(answer)) + "\"";
    } else if (code == IPC_GET_EXTENDED_FILE_INFO && argument != 0) {
        const extendedFileInfoStruct* request =
            reinterpret_cast<const extendedFileInfoStruct*>(argument);
        line += std::string(" [") + (request->metadata ? request->metadata : "(null)") + " of " +
                (request->filename ? request->filename : "(null)") + "]";
        // Only after an answer of 1 with room in the buffer has GetExtendedFileInfo written a
        // terminated text; otherwise ret may hold anything.
        if (answer != 0 && request->ret != nullptr && request->retlen > 0) {
            line += std::string(" \"") + request->ret + "\"";
        }
    }
    fprintf(log, "%s\n", line.c_str());
    fflush(log);
}

// ---------------------------------------------------------------- window

namespace {

// The posted message being dispatched by DispatchPlayerMessage, until the
// player window has seen it.
bool g_dispatchingPosted = false;
// Meaningful only while g_dispatchingPosted is true.
MSG g_postedMessage;

bool TakePosted(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // All four fields must match, so a different message sent to the player while the posted one
    // is under way counts as sent.
    if (!g_dispatchingPosted || g_postedMessage.hwnd != window ||
        g_postedMessage.message != message || g_postedMessage.wParam != wParam ||
        g_postedMessage.lParam != lParam) {
        return false;
    }
    // The mark is used up by the first match, so an identical message sent from within the
    // handling is not taken for posted.
    g_dispatchingPosted = false;
    return true;
}

void CloseAndQuit(HWND window)
{
    // DestroyWindow alone does not end the message loop, as the window procedure posts no quit on
    // WM_DESTROY; hence the explicit PostQuitMessage.
    DestroyWindow(window);
    PostQuitMessage(0);
}

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // lpCreateParams is the model that CreatePlayerWindow passed. Storing it here makes it
    // available to every later message; the message itself then goes on to DefWindowProcA, whose
    // answer lets the creation proceed.
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    PlayerModel* model = reinterpret_cast<PlayerModel*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no model is stored
    // yet.
    if (model == nullptr) return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
        case WM_USER: {
            // The mark is taken before the model runs, because an override could send further
            // messages to this window.
            bool posted = TakePosted(window, message, wParam, lParam);
            return model->ReceiveRequest(posted, wParam, lParam);
        }
        case WM_COMMAND: {
            bool posted = TakePosted(window, message, wParam, lParam);
            model->ReceiveCommand(posted, wParam, lParam);
            // Closing comes after ReceiveCommand, so the exit command is recorded and logged
            // before the window goes.
            if (static_cast<int>(wParam) == WINAMP_EXIT && model->closeWindowOnExit)
                CloseAndQuit(window);
            return 0;
        }
        case WM_COPYDATA: {
            const COPYDATASTRUCT* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (data == nullptr || data->dwData != kRetitleCurrentEntry) return FALSE;
            const char* text = static_cast<const char*>(data->lpData);
            // The length comes from cbData because the text has no terminating zero. The data is
            // valid only during this message, so it is copied into a string. Renames are neither
            // recorded nor logged.
            model->RetitleCurrent(text == nullptr ? std::string()
                                                  : std::string(text, data->cbData));
            return TRUE;
        }
        case WM_CLOSE:
            CloseAndQuit(window);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

HWND CreatePlayerWindow(HINSTANCE instance, PlayerModel* model)
{
    WNDCLASSA existing;
    // A second window in the same process reuses the class, as registering the same name again
    // would fail.
    if (!GetClassInfoA(instance, PLAYER_WINDOW_CLASS, &existing)) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = PlayerWindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.lpszClassName = PLAYER_WINDOW_CLASS;
        if (!RegisterClassA(&windowClass)) return nullptr;
    }
    // Without WS_VISIBLE the window stays hidden. The last argument hands the model to
    // WM_NCCREATE.
    return CreateWindowExA(0, PLAYER_WINDOW_CLASS, "Stand-in player", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, 320, 120, nullptr, nullptr, instance,
                           model);
}

LRESULT DispatchPlayerMessage(const MSG& message)
{
    // Saved and restored so that a loop nested inside a dispatch leaves the
    // outer mark as it found it.
    bool outerDispatching = g_dispatchingPosted;
    MSG outerMessage = g_postedMessage;
    g_postedMessage = message;
    g_dispatchingPosted = true;
    // DispatchMessageA calls the window procedure before it returns, so TakePosted sees the mark
    // in time. If the message was for another window nobody takes the mark, and the restore below
    // removes it.
    LRESULT result = DispatchMessageA(&message);
    g_dispatchingPosted = outerDispatching;
    g_postedMessage = outerMessage;
    return result;
}

int RunPlayerMessageLoop()
{
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchPlayerMessage(message);
    // After WM_QUIT, wParam is the exit code given to PostQuitMessage, which is 0 when
    // CloseAndQuit ended the loop.
    return static_cast<int>(message.wParam);
}
