/*
 * Sends messages to one player's endpoint window and turns each way of not getting an answer into
 * a thrown Failure with an exit code and a sentence for the user. Requests go through the zentrel
 * functions with the connection's timeout; their status is checked before the result is used, so
 * callers get either a real answer or an exception.
 */
#include "tools/remotectl/connection.h"

#include "protocol/remote_messages.h"

Failure NoPlayerFailure()
{
    return Failure{
        EXIT_NO_PLAYER,
        "no player with the remote plug-in is running (no window of class " ENDPOINT_CLASS_NAME ")",
        false};
}

// Never returns: the statuses that leave the switch reach the throw at the end. Callers rely on
// this and read the result straight after. They filter out Answered first; it is listed with
// TimedOut to complete the switch.
void Connection::ThrowUnanswered(zentrel::SendStatus status, UINT message) const
{
    switch (status) {
        case zentrel::SendStatus::WindowGone:
            throw Failure{EXIT_NO_PLAYER, "the player closed before it answered", true};
        case zentrel::SendStatus::AccessDenied:
            throw Failure{EXIT_NO_ANSWER,
                          "Windows refused to deliver the message: the player runs at a higher "
                          "integrity level (as administrator?) than remotectl",
                          false};
        case zentrel::SendStatus::Answered:
        case zentrel::SendStatus::TimedOut:
            break;
    }
    std::string failure = "the player did not answer within " + std::to_string(timeoutMs_) +
                          " ms (message " + std::to_string(message) + ")";
    if (zentrel::PlayerSeemsHung(player_.window)) {
        failure += ": it has stopped serving its windows (hung, or busy for seconds)";
    }
    throw Failure{EXIT_NO_ANSWER, failure, false, true};
}

LRESULT Connection::Send(UINT message, WPARAM wParam) const
{
    zentrel::SendResult sent = zentrel::SendToEndpoint(player_.window, message, wParam, timeoutMs_);
    if (sent.status != zentrel::SendStatus::Answered) ThrowUnanswered(sent.status, message);
    return sent.value;
}

std::string Connection::CheckedTitle(const zentrel::TextResult& result, UINT message) const
{
    // Tested before the status, so that waiting for another controller is not reported as a player
    // that does not answer.
    if (result.lockTimedOut) {
        throw Failure{
            EXIT_NO_ANSWER,
            "another controller kept the player's title for " + std::to_string(timeoutMs_) + " ms",
            false, true};
    }
    if (result.status != zentrel::SendStatus::Answered) ThrowUnanswered(result.status, message);
    return zentrel::ToUtf8(result.title);
}

std::optional<std::string> Connection::Text(UINT message) const
{
    zentrel::TextResult result = zentrel::RequestText(player_.window, message, timeoutMs_);
    // Failures are thrown before the value is looked at, so nullopt means that the player did
    // answer, but not with 1. An empty title answered with 1 comes back as an empty string.
    std::string title = CheckedTitle(result, message);
    if (result.value != 1) return std::nullopt;
    return title;
}

std::string Connection::EntryTitle(int index) const
{
    return CheckedTitle(zentrel::RequestEntryTitle(player_.window, index, timeoutMs_),
                        MR_PL_ENTRY_TITLE);
}

LRESULT Connection::SendThenReadTitle(UINT message, WPARAM wParam, std::string& title) const
{
    zentrel::TextResult result =
        zentrel::SendThenReadTitle(player_.window, message, wParam, timeoutMs_);
    // If this throws, the caller's title keeps its old content.
    title = CheckedTitle(result, message);
    return result.value;
}
