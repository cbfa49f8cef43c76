// remotectl's side of one player: the shared library's sends and title
// requests, each failure turned into remotectl's exit code and message.
// Texts are UTF-8 here.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "tools/endpoint/endpoint.h"
#include "tools/remotectl/remotectl.h"

class Connection {
  public:
    Connection(zentrel::Player player, UINT timeoutMs)
        : player_(std::move(player)), timeoutMs_(timeoutMs)
    {
    }

    const zentrel::Player& Player() const
    {
        return player_;
    }

    // Sends one message and returns its result.
    LRESULT Send(UINT message, WPARAM wParam = 0) const;

    // Results as the signed 32-bit numbers they are.
    int Number(UINT message) const
    {
        return static_cast<int>(Send(message));
    }

    // A text request of the MR_TEXT_* group: the title when the result (1)
    // says it is this request's answer.
    std::optional<std::string> Text(UINT message) const;

    // MR_PL_ENTRY_TITLE: the entry's title, empty when it has none.
    std::string EntryTitle(int index) const;

    // Any message under the title lock; title is the window's title after it.
    LRESULT SendThenReadTitle(UINT message, WPARAM wParam, std::string& title) const;

  private:
    std::string CheckedTitle(const zentrel::TextResult& result, UINT message) const;
    [[noreturn]] void ThrowUnanswered(zentrel::SendStatus status, UINT message) const;

    zentrel::Player player_;
    UINT timeoutMs_;
};
