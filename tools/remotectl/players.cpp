/*
 * Turns the -p, -i and -a choices into an ordered list of endpoint windows, and prints that list
 * for -l. SelectPlayers takes the default player when nothing narrows the choice; otherwise it
 * collects all windows, drops the ignored ones and then runs the selectors over what is left, so
 * that no selector can bring an ignored player back. Its result is never empty, because it throws
 * a Failure instead. ListPlayers builds on it and asks each player for its state over a separate
 * Connection.
 */
#include "tools/remotectl/players.h"

#include <algorithm>
#include <optional>

#include "protocol/remote_messages.h"
#include "tools/remotectl/connection.h"
#include "tools/remotectl/output.h"
#include "tools/remotectl/properties.h"

namespace {

// The selector that stands for every player, as in playerctl.
const char kAnyPlayer[] = "%any";

// 'a', 'b': the selectors as the message names them.
std::string QuotedList(const std::vector<std::string>& selectors)
{
    std::string text;
    for (const std::string& selector : selectors) {
        text += (text.empty() ? "'" : ", '") + selector + "'";
    }
    return text;
}

bool Matches(const zentrel::Player& player, const std::string& selector)
{
    return IsAnyPlayer(selector) || zentrel::PlayerMatches(player, zentrel::FromUtf8(selector));
}

// The selectors as given, or the whole value as one when a player has that
// whole name: names are matched whole before a comma list is split.
std::vector<std::string> SelectorsFor(const std::vector<zentrel::Player>& players,
                                      const std::string& whole,
                                      const std::vector<std::string>& selectors)
{
    // Only a value split in two or more needs the whole-name test. With -p a,b.exe the selectors
    // are a and b.exe; if a player matches a,b.exe, that one name replaces both.
    if (selectors.size() < 2) return selectors;
    for (const zentrel::Player& player : players) {
        if (zentrel::PlayerMatches(player, zentrel::FromUtf8(whole))) return {whole};
    }
    return selectors;
}

bool Contains(const std::vector<zentrel::Player>& players, const zentrel::Player& player)
{
    // The window tells players apart, so two running copies of one executable both stay in the
    // list.
    return std::any_of(players.begin(), players.end(),
                       [&](const zentrel::Player& p) { return p.window == player.window; });
}

}  // namespace

bool IsAnyPlayer(const std::string& selector)
{
    // The length must match first, because std::equal reads as many characters of kAnyPlayer as
    // the selector has. sizeof counts the closing zero: 5 - 1 = 4 for %any.
    return selector.size() == sizeof(kAnyPlayer) - 1 &&
           std::equal(selector.begin(), selector.end(), kAnyPlayer, [](char given, char any) {
               return (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given) == any;
           });
}

std::vector<zentrel::Player> SelectPlayers(const PlayerChoice& choice, bool all)
{
    // An ignore list rules out this shortcut too, since the default player may be one of those to
    // leave out.
    if (!all && choice.selectors.empty() && choice.ignored.empty()) {
        std::optional<zentrel::Player> player = zentrel::FindDefaultPlayer();
        if (!player) throw NoPlayerFailure();
        return {*player};
    }
    std::vector<zentrel::Player> found = zentrel::FindAllPlayers();
    // With selectors given, an empty list goes on to the message further down, which names them.
    if (found.empty() && choice.selectors.empty()) throw NoPlayerFailure();
    // Must be worked out before the erase, while the ignored players are still there to match a
    // whole name with a comma.
    const std::vector<std::string> ignoredNames =
        SelectorsFor(found, choice.wholeIgnored, choice.ignored);
    // -i takes names as -p does, but never every player.
    found.erase(
        std::remove_if(found.begin(), found.end(),
                       [&](const zentrel::Player& player) {
                           for (const std::string& ignored : ignoredNames) {
                               if (zentrel::PlayerMatches(player, zentrel::FromUtf8(ignored))) {
                                   return true;
                               }
                           }
                           return false;
                       }),
        found.end());
    std::vector<zentrel::Player> selected;
    if (choice.selectors.empty()) {
        selected = found;
    } else {
        // In the order of the selectors, as in playerctl: the first that
        // matches is the one player, and -a goes through them in that order.
        for (const std::string& selector :
             SelectorsFor(found, choice.wholeSelector, choice.selectors)) {
            for (const zentrel::Player& player : found) {
                // A player that several selectors match keeps its first place: -a -p b.exe,%any
                // gives b.exe first, then the others once each.
                if (Matches(player, selector) && !Contains(selected, player)) {
                    selected.push_back(player);
                }
            }
        }
    }
    if (selected.empty()) {
        std::string named =
            choice.selectors.empty() ? "" : " matches " + QuotedList(choice.selectors);
        std::string ignored =
            choice.ignored.empty() ? "" : " (ignoring " + QuotedList(choice.ignored) + ")";
        // Without selectors, this point is reached only when -i removed every player, hence "is
        // left". With -p a,b -i c the line starts: no player matches 'a', 'b' (ignoring 'c').
        throw Failure{EXIT_NO_PLAYER,
                      "no player" + (named.empty() ? std::string(" is left") : named) + ignored +
                          " (remotectl -l lists the players)",
                      false};
    }
    if (!all) selected.resize(1);
    return selected;
}

int ListPlayers(const PlayerChoice& choice, UINT timeoutMs)
{
    // When there are no players the Failure leaves this function; the catch below covers only the
    // state of one player, so a silent player still gets its line and the exit code stays
    // EXIT_DONE.
    for (const zentrel::Player& player : SelectPlayers(choice, true)) {
        std::string state;
        try {
            state = StatusOf(Connection(player, timeoutMs));
        } catch (const Failure&) {
            state = "No answer";
        }
        std::string name = zentrel::ToUtf8(player.executableName);
        // Once a line cannot be written, the remaining players are not asked at all.
        if (!PrintLine(zentrel::ToUtf8(zentrel::PlayerInstanceOf(player)) + "\t" +
                       std::to_string(player.processId) + "\t" + (name.empty() ? "?" : name) +
                       "\t" + state)) {
            break;
        }
    }
    return EXIT_DONE;
}
