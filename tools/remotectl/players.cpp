#include "tools/remotectl/players.h"

#include <optional>

#include "remote/message_plan.h"
#include "tools/remotectl/connection.h"
#include "tools/remotectl/output.h"

namespace {

// 'a', 'b': the selectors as the message names them.
std::string QuotedList(const std::vector<std::string>& selectors)
{
    std::string text;
    for (const std::string& selector : selectors) {
        text += (text.empty() ? "'" : ", '") + selector + "'";
    }
    return text;
}

bool MatchesAny(const zentrel::Player& player, const std::vector<std::string>& selectors)
{
    for (const std::string& selector : selectors) {
        if (zentrel::PlayerMatches(player, zentrel::FromUtf8(selector))) return true;
    }
    return false;
}

}  // namespace

std::vector<zentrel::Player> SelectPlayers(const std::vector<std::string>& selectors, bool all)
{
    if (!all && selectors.empty()) {
        std::optional<zentrel::Player> player = zentrel::FindDefaultPlayer();
        if (!player) throw NoPlayerFailure();
        return {*player};
    }
    std::vector<zentrel::Player> found = zentrel::FindAllPlayers();
    if (selectors.empty()) {
        if (found.empty()) throw NoPlayerFailure();
        return found;
    }
    std::vector<zentrel::Player> selected;
    if (all) {
        for (const zentrel::Player& player : found) {
            if (MatchesAny(player, selectors)) selected.push_back(player);
        }
    } else {
        // The first selector that matches wins, as in playerctl.
        for (const std::string& selector : selectors) {
            for (const zentrel::Player& player : found) {
                if (zentrel::PlayerMatches(player, zentrel::FromUtf8(selector))) return {player};
            }
        }
    }
    if (selected.empty()) {
        throw Failure{
            EXIT_NO_PLAYER,
            "no player matches " + QuotedList(selectors) + " (remotectl -l lists the players)",
            false};
    }
    return selected;
}

int ListPlayers(const std::vector<std::string>& selectors, UINT timeoutMs)
{
    for (const zentrel::Player& player : SelectPlayers(selectors, true)) {
        std::string state;
        try {
            Connection connection(player, timeoutMs);
            state = connection.Number(MR_IS_PLAYING) == 1 ? "Playing" : "Not playing";
        } catch (const Failure&) {
            state = "No answer";
        }
        std::string name = zentrel::ToUtf8(player.executableName);
        PrintLine(std::to_string(player.processId) + "\t" + (name.empty() ? "?" : name) + "\t" +
                  state);
    }
    return EXIT_DONE;
}
