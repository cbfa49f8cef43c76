// The one connection remotectl has to the player: the plug-in's endpoint
// window, reached through the controllers' shared library; here each failure
// becomes remotectl's message and exit code. Texts are UTF-8.
#pragma once

#include <windows.h>

#include <string>

// remotectl's exit codes.
enum ExitCode {
    EXIT_DONE = 0,
    EXIT_NO_VALUE = 1,
    EXIT_USAGE = 2,
    EXIT_NO_PLAYER = 3,
    EXIT_NO_ANSWER = 4,
};

struct Endpoint {
    HWND window;
    UINT timeoutMs;
    // Set while following: the window closing then ends the program with
    // EXIT_DONE instead of an error.
    bool closingEndsFollow;
};

// Finds the endpoint window. Without one, says so on stderr and exits with
// EXIT_NO_PLAYER.
Endpoint ConnectToEndpoint(UINT timeoutMs);

// Sends one message and returns its result. When no answer comes in time,
// exits with EXIT_NO_ANSWER; when the window has gone, with EXIT_NO_PLAYER
// (or EXIT_DONE while following).
LRESULT Send(const Endpoint& endpoint, UINT message, WPARAM wParam = 0);

// Sends a text request of the MR_TEXT_* group. True and the title in text
// when the result (1) says the title is this request's answer.
bool RequestText(const Endpoint& endpoint, UINT message, std::string& text);

// Sends MR_PL_ENTRY_TITLE, which always writes the title (empty when the
// entry has none) and answers 0, and returns the title.
std::string RequestEntryTitle(const Endpoint& endpoint, int index);

// Sends any message and reads the title after it, whatever the result.
LRESULT SendThenReadTitle(const Endpoint& endpoint, UINT message, WPARAM wParam,
                          std::string& title);
