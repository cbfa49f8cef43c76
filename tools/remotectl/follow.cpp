#include "tools/remotectl/follow.h"

#include <optional>

#include "tools/remotectl/connection.h"
#include "tools/remotectl/output.h"
#include "tools/remotectl/verbs.h"

// Prints the output, and again whenever it changes, until interrupted. While
// no player runs (or the one followed has closed) the output is an empty
// line, and the next player that appears is followed.
//
int Follow(const Request& request)
{
    std::optional<Connection> connection;
    std::optional<std::string> shown;
    for (;;) {
        if (connection && !IsWindow(connection->Player().window)) connection.reset();
        if (!connection) {
            try {
                connection.emplace(SelectPlayers(request.players, false).front(),
                                   request.timeoutMs);
            } catch (const Failure& failure) {
                if (failure.exitCode != EXIT_NO_PLAYER) throw;
            }
        }
        std::optional<std::string> text = std::string();
        if (connection) {
            try {
                text = Join(Describe(*connection, request).lines);
            } catch (const Failure& failure) {
                if (failure.playerGone) {
                    connection.reset();
                } else if (failure.transient) {
                    text.reset();
                } else {
                    throw;
                }
            }
        }
        if (text) {
            // No value shows as an empty line, so that its coming is seen too.
            if (text->empty()) text = "\n";
            if (text != shown && !Print(*text)) return EXIT_DONE;
            shown = text;
        }
        // Between changes nothing is written, so a reader that has gone is
        // asked after at every poll rather than found at the next change.
        if (OutputReaderHasGone()) return EXIT_DONE;
        Sleep(request.intervalMs);
    }
}
