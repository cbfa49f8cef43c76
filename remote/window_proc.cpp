// The message plan: every remote message and what answers it. A number that
// is not here goes to DefWindowProcA, as do the window's own messages
// (creation, title, destruction), which the default handling accepts.
#include "remote/window_proc.h"

#include "host/player_api.h"
#include "remote/handlers.h"
#include "protocol/remote_messages.h"

LRESULT CALLBACK EndpointWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // clang-format off
    switch (message) {
        // Player commands
        case MR_PLAY_PAUSE:       return PlayOrPause();
        case MR_PLAY:             return StartPlay();
        case MR_PAUSE:            return RunCommand(WINAMP_BUTTON3);
        case MR_STOP:             return RunCommand(WINAMP_BUTTON4);
        case MR_NEXT:             return RunCommand(WINAMP_BUTTON5);
        case MR_PREVIOUS:         return RunCommand(WINAMP_BUTTON1);
        case MR_ACK_107:          return 1;
        case MR_EXIT_PLAYER:      return RunCommand(WINAMP_EXIT);
        case MR_TOGGLE_SHUFFLE:   return ToggleShuffle();
        case MR_TOGGLE_REPEAT:    return ToggleRepeat();
        case MR_OPEN_FILES:       return OpenFiles();
        case MR_SET_VOLUME:       return SetVolume(wParam);
        case MR_SEEK_SECONDS:     return SeekSeconds(wParam);
        case MR_SET_RATING_0:
        case MR_SET_RATING_1:
        case MR_SET_RATING_2:
        case MR_SET_RATING_3:
        case MR_SET_RATING_4:
        case MR_SET_RATING_5:     return SetRating(message - MR_SET_RATING_0);

        // Play state and rating flags
        case MR_IS_PLAYING:       return IsPlaying();
        case MR_IS_SHUFFLE:       return QueryShuffle();
        case MR_IS_REPEAT:        return QueryRepeat();
        case MR_ZERO_203:         return 0;
        case MR_RATING_AT_LEAST_1:
        case MR_RATING_AT_LEAST_2:
        case MR_RATING_AT_LEAST_3:
        case MR_RATING_AT_LEAST_4:
        case MR_RATING_AT_LEAST_5: return RatingAtLeast(message - MR_RATING_AT_LEAST_1 + 1);

        // Texts (1328 and 1332 are not in the plan)
        case MR_TEXT_NOW_PLAYING: return ReplyNowPlaying(window);
        case MR_TEXT_ALBUM:       return ReplyTagText(window, "album");
        case MR_TEXT_ARTIST:      return ReplyTagText(window, "artist");
        case MR_TEXT_TITLE:       return ReplyTagText(window, "title");
        case MR_TEXT_GENRE:       return ReplyTagText(window, "genre");
        case MR_TEXT_YEAR:        return ReplyTagText(window, "year");
        case MR_TEXT_TRACK:       return ReplyTagText(window, "track");
        case MR_TEXT_PLAYER_NAME: SetWindowTextA(window, PLAYER_NAME_TEXT); return 1;
        case MR_TEXT_LENGTH:      return ReplyLengthText(window);
        case MR_TEXT_ALBUM_ART:   return ReplyAlbumArt(window);

        // Numbers
        case MR_MAX_VOLUME:       return MAX_VOLUME;
        case MR_LENGTH_SECONDS:   return LengthSeconds();
        case MR_VOLUME:           return QueryVolume();
        case MR_POSITION_SECONDS: return PositionSeconds();

        // Rating
        case MR_ONE_500:          return 1;
        case MR_RATING:           return QueryRating();

        // Playlist; the entry title and play entry answer with the default form
        case MR_PL_ENTRY_TITLE:   ReplyEntryTitle(window, wParam); break;
        case MR_PL_COUNT:         return QueryPlaylistLength();
        case MR_PL_CURRENT:       return QueryPlaylistPosition();
        case MR_PL_PLAY_ENTRY:    PlayEntry(wParam); break;
    }
    // clang-format on
    return DefWindowProcA(window, message, wParam, lParam);
}
