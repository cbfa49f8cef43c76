/*
 * Builds the tooltip's two lines, the program's name and what plays, and cuts text to a length
 * counted in UTF-16 units. TooltipText gives Shorten only the room its heading leaves, so a long
 * title cannot push the heading out.
 */
#include "tools/web/tray/tray_text.h"

#include "tools/endpoint/endpoint.h"
#include "protocol/playback.h"

namespace zentrel::web::tray {

namespace {

const wchar_t kProgramName[] = L"Zentrel Remote Web";
const wchar_t kEllipsis = L'\x2026';

bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace

std::wstring Shorten(const std::wstring& text, size_t limit)
{
    if (text.size() <= limit) return text;
    if (limit == 0) return L"";
    // One unit is set aside for the ellipsis: with limit 5, "abcdefgh" keeps 4 and gives "abcd…".
    // If the fourth unit were the first half of a pair, only 3 would be kept.
    size_t keep = limit - 1;
    if (keep > 0 && IsHighSurrogate(text[keep - 1])) --keep;
    return text.substr(0, keep) + kEllipsis;
}

std::wstring TooltipText(const PlayerState& state, bool phonesOn)
{
    // 18 units, or 30 with phones on; with the line break that leaves 108 or 96 of the 127 for the
    // second line.
    std::wstring heading = std::wstring(kProgramName) + (phonesOn ? L" (phones on)" : L"");
    std::wstring line;
    if (!state.running) {
        line = L"No player is running";
    } else {
        const Text& nowPlaying =
            state.texts.nowPlaying ? state.texts.nowPlaying : state.texts.title;
        std::wstring title = nowPlaying ? FromUtf8(*nowPlaying) : L"";
        switch (PlaybackOf(state.playing, state.position)) {
            case Playback::Playing:
                line = title.empty() ? L"Playing" : title;
                break;
            case Playback::Paused:
                line = title.empty() ? L"Paused" : L"Paused: " + title;
                break;
            case Playback::Stopped:
                line = title.empty() ? L"Stopped" : L"Stopped: " + title;
                break;
        }
    }
    // The heading is kept whole; what plays gets what is left.
    return heading + L"\n" + Shorten(line, kTooltipCharacters - heading.size() - 1);
}

}  // namespace zentrel::web::tray
