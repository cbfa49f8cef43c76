// The path of a picture for the current entry's album, found among real
// files: the album picture before the folder picture, both only in the
// entry's own folder, one backslash after a drive root, the limits of
// MAX_PATH, and the repository's sample playlist.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/loaded_plugin.h"
#include "support/test_files.h"

namespace {

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Files and folders that a test makes (a folder's path ends in a
// backslash), removed in reverse order at the end. They are made with the
// wide functions through "\\?\", so that paths past MAX_PATH exist, as they
// can on a real disk; the "A" functions stop at MAX_PATH.
class MadeFiles {
  public:
    MadeFiles() = default;
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;
    ~MadeFiles()
    {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (it->second) {
                RemoveDirectoryW(it->first.c_str());
            } else {
                DeleteFileW(it->first.c_str());
            }
        }
    }

    bool Make(const std::string& path)
    {
        bool folder = path.back() == '\\';
        std::string ansi = "\\\\?\\" + (folder ? path.substr(0, path.size() - 1) : path);
        std::wstring full(ansi.size(), L'\0');
        full.resize(MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), &full[0],
                                        int(full.size())));
        if (folder) {
            if (!CreateDirectoryW(full.c_str(), NULL)) return false;
        } else {
            HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, NULL);
            if (file == INVALID_HANDLE_VALUE) return false;
            CloseHandle(file);
        }
        made_.push_back({full, folder});
        return true;
    }

  private:
    std::vector<std::pair<std::wstring, bool>> made_;  // path, is a folder
};

// A new, empty folder under the temporary folder, ending in a backslash.
std::string NewScratchFolder(MadeFiles& made)
{
    static int count = 0;
    char temp[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "zr-art-" + std::to_string(GetCurrentProcessId()) +
                         "-" + std::to_string(++count) + "\\";
    EXPECT_TRUE(made.Make(folder)) << folder;
    return folder;
}

// A spare drive letter whose root is an empty temporary folder, for the
// length of the test. Windows maps one with DefineDosDeviceA. Wine 8
// accepts that call, but its file system does not see such a drive; it
// takes each entry of the prefix's dosdevices folder as a drive instead, so
// there a new folder "q:" in it is drive Q: at once.
class MappedDrive {
  public:
    MappedDrive() = default;
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;
    ~MappedDrive()
    {
        if (!device_.empty()) {
            DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device_.c_str(),
                             folder_.c_str());
        }
        if (!folder_.empty()) RemoveDirectoryA(folder_.c_str());
    }

    // The root, e.g. "Q:\", or "" and the reason in why.
    std::string Map(std::string& why)
    {
        bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != NULL;
        const char* prefix = getenv("WINEPREFIX");
        if (underWine && prefix == nullptr) {
            why = "Wine runs without WINEPREFIX: no dosdevices folder to map a drive in";
            return "";
        }
        DWORD used = GetLogicalDrives();
        for (char letter = 'Q'; letter <= 'Y'; ++letter) {
            if (used & (1u << (letter - 'A'))) continue;
            std::string device = std::string(1, letter) + ":";
            if (underWine) {
                std::string folder =
                    WindowsPath(prefix) + "\\dosdevices\\" + char(letter - 'A' + 'a') + ":";
                if (!CreateDirectoryA(folder.c_str(), NULL)) continue;  // taken meanwhile
                folder_ = folder;
            } else {
                char temp[MAX_PATH] = "";
                GetTempPathA(MAX_PATH, temp);
                folder_ = std::string(temp) + "zr-drive-" + std::to_string(GetCurrentProcessId());
                if (!CreateDirectoryA(folder_.c_str(), NULL)) break;
                if (!DefineDosDeviceA(0, device.c_str(), folder_.c_str())) break;
                device_ = device;
            }
            if (IsFolder(device + "\\")) return device + "\\";
            break;
        }
        why = "no spare drive letter could be mapped to a folder (error " +
              std::to_string(GetLastError()) + ")";
        return "";
    }

  private:
    std::string device_;  // mapped with DefineDosDeviceA
    std::string folder_;  // the drive's root folder
};

class AlbumArt : public PluginTest {
  protected:
    // Makes the file the only and current entry, with this album tag (none
    // when null), and records what the album request carries. With
    // albumAnsweredZero the player writes the album into the buffer but
    // answers 0.
    void PlayFile(const std::string& file, const char* album, bool albumAnsweredZero = false)
    {
        PlaylistEntry entry;
        entry.file = file;
        if (album != nullptr) entry.tags["album"] = album;
        player.SetPlaylist({entry});
        albumRequest = 0;
        player.answerOverride = [this, album, albumAnsweredZero](int code, WPARAM argument,
                                                                 LRESULT& answer) {
            if (code != IPC_GET_EXTENDED_FILE_INFO) return false;
            auto* request = reinterpret_cast<extendedFileInfoStruct*>(argument);
            albumRequest = argument;
            requestedFile = request->filename;
            requestedTag = request->metadata;
            requestedLength = request->retlen;
            if (!albumAnsweredZero) return false;
            lstrcpyA(request->ret, album);
            answer = 0;
            return true;
        };
        LeavePlayerNameInTitle();
    }

    // Sends MR_TEXT_ALBUM_ART: the reply is the exact picture path, or, when
    // expected is empty, there is none (answer 0, the title unchanged).
    void ExpectPicture(const std::string& expected, bool asksForAlbum = true)
    {
        // wParam 5 would name no entry at all: it must be ignored.
        LRESULT answer = Send(MR_TEXT_ALBUM_ART, 5);
        EXPECT_EQ(answer, expected.empty() ? 0 : 1);
        EXPECT_EQ(Title(), expected.empty() ? std::string(PLAYER_NAME_TEXT) : expected);

        std::vector<ReceivedMessage> requests = {SentRequest(IPC_GETLISTPOS),
                                                 SentRequest(IPC_GETPLAYLISTFILE, 0)};
        if (asksForAlbum) {
            requests.push_back(SentRequest(IPC_GET_EXTENDED_FILE_INFO, albumRequest));
            EXPECT_EQ(requestedFile, player.Playlist()[0].file.c_str()) << "not the player's own";
            EXPECT_EQ(requestedTag, "album");
            EXPECT_EQ(requestedLength, 255u);
        }
        EXPECT_EQ(player.received, requests);
    }

    WPARAM albumRequest = 0;
    const char* requestedFile = nullptr;
    std::string requestedTag;
    size_t requestedLength = 0;
};

TEST_F(AlbumArt, AlbumPictureFirstThenFolderPictureBothInTheFilesOwnFolder)
{
    const struct {
        const char* name;
        std::vector<std::string> files;  // made in the entry's folder
        const char* album;               // null: no album tag
        bool albumAnsweredZero;
        const char* reply;  // in the entry's folder; null: none
    } cases[] = {
        {"both pictures", {"Blue Hours.jpg", "folder.jpg"}, "Blue Hours", false, "Blue Hours.jpg"},
        {"album picture only", {"Blue Hours.jpg"}, "Blue Hours", false, "Blue Hours.jpg"},
        {"folder picture only", {"folder.jpg"}, "Blue Hours", false, "folder.jpg"},
        {"pictures of another album", {"Red Hours.jpg"}, "Blue Hours", false, nullptr},
        {"neither", {}, "Blue Hours", false, nullptr},
        {"album text unchanged",
         {"  Blue.Hours.jpg", "folder.jpg"},
         "  Blue.Hours",
         false,
         "  Blue.Hours.jpg"},
        {"no album tag", {".jpg", "folder.jpg"}, nullptr, false, "folder.jpg"},
        {"empty album tag", {".jpg", "folder.jpg"}, "", false, "folder.jpg"},
        {"empty album tag, no folder picture", {".jpg"}, "", false, nullptr},
        {"album answered 0", {"Blue Hours.jpg", "folder.jpg"}, "Blue Hours", true, "folder.jpg"},
        {"album with a backslash",
         {"Sub\\", "Sub\\Blue.jpg", "folder.jpg"},
         "Sub\\Blue",
         false,
         "folder.jpg"},
        {"album with a slash",
         {"Sub\\", "Sub\\Blue.jpg", "folder.jpg"},
         "Sub/Blue",
         false,
         "folder.jpg"},
        {"album with a slash, no folder picture",
         {"Sub\\", "Sub\\Blue.jpg"},
         "Sub/Blue",
         false,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MadeFiles made;
        std::string folder = NewScratchFolder(made);
        for (const std::string& file : c.files) {
            ASSERT_TRUE(made.Make(folder + file)) << file;
        }

        PlayFile(folder + "01 Harbour Lights.mp3", c.album, c.albumAnsweredZero);
        ExpectPicture(c.reply != nullptr ? folder + c.reply : "");
    }
}

TEST_F(AlbumArt, AFileAtADriveRootGivesOneBackslashAfterTheRoot)
{
    MappedDrive drive;
    std::string why;
    std::string root = drive.Map(why);
    if (root.empty()) GTEST_SKIP() << why;

    const struct {
        std::vector<std::string> files;
        const char* reply;
    } cases[] = {
        {{"Blue Hours.jpg", "folder.jpg"}, "Blue Hours.jpg"},
        {{"folder.jpg"}, "folder.jpg"},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.size());
        MadeFiles made;  // gone before the drive is
        for (const std::string& file : c.files) ASSERT_TRUE(made.Make(root + file)) << file;

        PlayFile(root + "01 Harbour Lights.mp3", "Blue Hours");
        ExpectPicture(c.reply != nullptr ? root + c.reply : "");
    }
}

// A picture path of 259 characters fits MAX_PATH with its zero and is
// looked for; one of 260 does not fit and counts as absent, though the file
// exists.
TEST_F(AlbumArt, PicturePathsOf259CharactersAreFoundLongerOnesAreNot)
{
    const struct {
        const char* name;
        size_t folderLength;     // the entry's folder with its backslash; 0: a short one
        size_t albumPathLength;  // of the album picture; 0: none
        const char* reply;       // "album", "folder" or null
    } cases[] = {
        {"album picture of 259", 0, 259, "album"},
        {"album picture of 260", 0, 260, "folder"},
        {"folder picture of 259", 249, 0, "folder"},
        {"folder picture of 260", 250, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MadeFiles made;
        std::string folder = NewScratchFolder(made);
        if (c.folderLength != 0) {
            folder += std::string(c.folderLength - folder.size() - 1, 'd') + "\\";
            ASSERT_EQ(folder.size(), c.folderLength);
            ASSERT_TRUE(made.Make(folder));
        }
        std::string album = "Blue Hours";
        if (c.albumPathLength != 0) {
            album = std::string(c.albumPathLength - folder.size() - 4, 'b');
            ASSERT_EQ((folder + album + ".jpg").size(), c.albumPathLength);
            ASSERT_TRUE(made.Make(folder + album + ".jpg"));
        }
        ASSERT_TRUE(made.Make(folder + "folder.jpg"));

        PlayFile(folder + "01.mp3", album.c_str());
        std::string reply;
        if (c.reply != nullptr) {
            reply = folder + (std::string(c.reply) == "album" ? album + ".jpg" : "folder.jpg");
        }
        ExpectPicture(reply);
    }
}

// A file name of MAX_PATH characters or more leaves no room for a folder,
// and neither does one of 259 that ends in ':' (it is not cut, and the
// backslash after it would not fit): answer 0, the title unchanged and no
// album request. A folder of 254 characters is built, but no picture name
// fits after it.
TEST_F(AlbumArt, FileNamesThatLeaveNoRoomForAPictureAnswer0)
{
    const struct {
        const char* name;
        std::string file;
        size_t length;
        bool asksForAlbum;
    } cases[] = {
        {"259 characters", "C:\\" + std::string(250, 'a') + "\\x.mp3", 259, true},
        {"259 characters ending in ':'", "C:\\" + std::string(255, 'a') + ":", 259, false},
        {"260 characters", "C:\\" + std::string(251, 'a') + "\\x.mp3", 260, false},
        {"2000 characters", "C:\\" + std::string(1991, 'a') + "\\x.mp3", 2000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.file.size(), c.length);
        PlayFile(c.file, "Blue Hours");
        ExpectPicture("", c.asksForAlbum);
    }
}

// The repository's sample playlist, read by the model behind the stand-in
// player: its tags come from the file, and its pictures exist.
TEST_F(AlbumArt, TheSamplePlaylistServesTagsAndPictures)
{
    std::string samples = WindowsPath(SAMPLES_DIR);
    std::vector<PlaylistEntry> entries;
    std::string error;
    ASSERT_TRUE(LoadPlaylist(samples + "\\playlist.m3u", entries, error)) << error;
    player.SetPlaylist(entries);

    const struct {
        int index;
        const char* artist;   // null: none
        const char* picture;  // under samples; null: none
    } cases[] = {
        {0, "The Lantern Quartet", "music\\lantern-quartet\\Blue Hours.jpg"},
        {2, "Juniper Static", "music\\juniper-static\\folder.jpg"},
        {3, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("entry " + std::to_string(c.index));
        player.HandleRequest(c.index, IPC_SETPLAYLISTPOS);
        LeavePlayerNameInTitle();

        EXPECT_EQ(Send(MR_TEXT_ARTIST), c.artist != nullptr ? 1 : 0);
        EXPECT_EQ(Title(), c.artist != nullptr ? c.artist : PLAYER_NAME_TEXT);
        EXPECT_EQ(Send(MR_TEXT_ALBUM_ART), c.picture != nullptr ? 1 : 0);
        if (c.picture != nullptr) {
            EXPECT_EQ(Title(), samples + "\\" + c.picture);
        }
    }
}

}  // namespace
