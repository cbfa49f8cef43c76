// zentrel-web.exe: the player from a browser, a phone or a script, for
// consoles and scripts (zentrel-web-tray.exe is the same service without
// one). It prints where it listens and, beyond loopback, the phone links.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/endpoint/endpoint.h"
#include "tools/web/service/options.h"
#include "tools/web/service/web_service.h"

namespace {

using namespace zentrel::web;

const int EXIT_STOPPED = 0;
const int EXIT_USAGE = 2;

HANDLE g_stopRequested = NULL;
HANDLE g_finished = NULL;

// Ctrl+C and Ctrl+Break stop the service; closing the console (or logging
// off) ends the process once this returns, so it waits for main to finish.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    SetEvent(g_stopRequested);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(g_finished, 4000);
    }
    return TRUE;
}

void PrintLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int Refuse(const std::string& error, bool withUsage)
{
    // One line, so that a service log shows the whole reason where it looks.
    std::fprintf(stderr, "zentrel-web: %s%s\n", error.c_str(),
                 withUsage ? " (zentrel-web --help lists the options)" : "");
    return EXIT_USAGE;
}

std::vector<std::wstring> Arguments()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(words[i]);
    LocalFree(words);
    return arguments;
}

}  // namespace

int main()
{
    Options options;
    std::string error;
    if (!ParseOptions(Arguments(), options, error)) return Refuse(error, true);
    if (options.help) {
        std::fputs(kHelp, stdout);
        return EXIT_STOPPED;
    }
    if (options.version) {
        PrintLine("zentrel-web " ZENTREL_WEB_VERSION);
        return EXIT_STOPPED;
    }

    g_stopRequested = CreateEventA(NULL, TRUE, FALSE, NULL);
    g_finished = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    std::unique_ptr<WebService> service = WebService::Start(options, nullptr, error);
    if (!service) return Refuse(error, false);
    if (service->TokenCreated()) {
        PrintLine("made a new token in " + zentrel::ToUtf8(service->TokenFile()));
    }
    // One write: a script that sees the first line finds the links with it.
    std::string port = std::to_string(service->Port());
    std::string lines = "listening on http://" + UrlHost(options.address) + ":" + port + "/";
    if (service->PhonesOn()) {
        // The token is shown here and on the pairing page, nowhere else.
        PairingStatus pairing = service->Pairing();
        for (const std::string& link : pairing.phoneLinks) lines += "\nphone link: " + link;
        if (pairing.message) lines += "\n" + *pairing.message;
    }
    PrintLine(lines);

    WaitForSingleObject(g_stopRequested, INFINITE);
    service->Stop();
    service.reset();
    SetEvent(g_finished);
    return EXIT_STOPPED;
}
