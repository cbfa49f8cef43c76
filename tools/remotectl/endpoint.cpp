/*
 * Turns the outcome of a send to the player's window into either a value for the caller or the end
 * of the process with remotectl's message and exit code. ConnectToEndpoint comes first and
 * supplies the Endpoint that the other calls take. Requests that carry a title pass through
 * CheckedTitle, which hands an unanswered one on to ExitUnanswered; Send goes there directly.
 * Callers need no error path of their own for these failures, but exit() does not destroy the
 * locals still on the stack.
 */
#include "tools/remotectl/endpoint.h"

#include <cstdio>
#include <cstdlib>

#include "remote/message_plan.h"
#include "tools/endpoint/endpoint.h"

namespace {

void ExitNoPlayer()
{
    fprintf(stderr,
            "remotectl: no player with the remote plug-in is running (no window of class %s)\n",
            ENDPOINT_CLASS_NAME);
    exit(EXIT_NO_PLAYER);
}

// Ends the program for a send that got no answer.
[[noreturn]] void ExitUnanswered(const Endpoint& endpoint, zentrel::SendStatus status, UINT message)
{
    // What was already printed goes out ahead of the message on stderr.
    fflush(stdout);
    if (status == zentrel::SendStatus::WindowGone) {
        // While following, a closed player is a normal end: exit code 0 and no message.
        if (endpoint.closingEndsFollow) exit(EXIT_DONE);
        ExitNoPlayer();
    }
    if (status == zentrel::SendStatus::AccessDenied) {
        fprintf(stderr,
                "remotectl: Windows refused to deliver the message: the player runs at a higher "
                "integrity level (as administrator?) than remotectl\n");
    } else {
        fprintf(stderr, "remotectl: the player did not answer within %u ms (message %u)\n",
                endpoint.timeoutMs, message);
    }
    exit(EXIT_NO_ANSWER);
}

std::string CheckedTitle(const Endpoint& endpoint, const zentrel::TextResult& result, UINT message)
{
    // Tested before status, so that a lock timeout gets its own message whatever status holds.
    if (result.lockTimedOut) {
        fprintf(stderr, "remotectl: another controller kept the player's title for %u ms\n",
                endpoint.timeoutMs);
        exit(EXIT_NO_ANSWER);
    }
    if (result.status != zentrel::SendStatus::Answered) {
        ExitUnanswered(endpoint, result.status, message);
    }
    return zentrel::ToUtf8(result.title);
}

}  // namespace

Endpoint ConnectToEndpoint(UINT timeoutMs)
{
    std::optional<zentrel::Player> player = zentrel::FindDefaultPlayer();
    if (!player) ExitNoPlayer();
    return Endpoint{player->window, timeoutMs, false};
}

LRESULT Send(const Endpoint& endpoint, UINT message, WPARAM wParam)
{
    zentrel::SendResult sent =
        zentrel::SendToEndpoint(endpoint.window, message, wParam, endpoint.timeoutMs);
    if (sent.status != zentrel::SendStatus::Answered) {
        ExitUnanswered(endpoint, sent.status, message);
    }
    return sent.value;
}

bool RequestText(const Endpoint& endpoint, UINT message, std::string& text)
{
    zentrel::TextResult result = zentrel::RequestText(endpoint.window, message, endpoint.timeoutMs);
    // Checked before the value, so a failed send exits here and cannot pass for a false. When the
    // value is not 1, the caller's text stays untouched.
    std::string title = CheckedTitle(endpoint, result, message);
    if (result.value != 1) return false;
    text = title;
    return true;
}

std::string RequestEntryTitle(const Endpoint& endpoint, int index)
{
    return CheckedTitle(endpoint,
                        zentrel::RequestEntryTitle(endpoint.window, index, endpoint.timeoutMs),
                        MR_PL_ENTRY_TITLE);
}

LRESULT SendThenReadTitle(const Endpoint& endpoint, UINT message, WPARAM wParam, std::string& title)
{
    zentrel::TextResult result =
        zentrel::SendThenReadTitle(endpoint.window, message, wParam, endpoint.timeoutMs);
    title = CheckedTitle(endpoint, result, message);
    return result.value;
}
