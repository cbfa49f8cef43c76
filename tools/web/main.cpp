// zentrel-web.exe: the player from a browser, a phone or a script. One
// watcher thread talks to the plug-in; the server answers every request and
// event from the state it keeps.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/endpoint/endpoint.h"
#include "tools/web/access_token.h"
#include "tools/web/options.h"
#include "tools/web/server.h"
#include "tools/web/watcher.h"

namespace {

using namespace zentrel::web;

const int EXIT_STOPPED = 0;
const int EXIT_USAGE = 2;

zentrel::web::Server* g_server = nullptr;
HANDLE g_finished = NULL;

// Ctrl+C and Ctrl+Break stop the server; closing the console (or logging
// off) ends the process once this returns, so it waits for main to finish.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (g_server != nullptr) g_server->Stop();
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

std::string UrlHost(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// The addresses a phone on the LAN may use: the listening one, or when that
// is every address, those of this machine's name.
std::vector<std::string> LinkAddresses(const Options& options)
{
    if (options.address != "0.0.0.0" && options.address != "::") return {options.address};
    std::vector<std::string> addresses;
    char name[256] = "";
    addrinfo hints = {};
    hints.ai_family = options.address == "::" ? AF_UNSPEC : AF_INET;
    addrinfo* found = nullptr;
    if (gethostname(name, sizeof name) == 0 && getaddrinfo(name, nullptr, &hints, &found) == 0) {
        for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            char text[INET6_ADDRSTRLEN] = "";
            if (getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text,
                            sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
                continue;
            }
            std::string address = text;
            bool seen = false;
            for (const std::string& known : addresses) seen = seen || known == address;
            if (!seen && address.find('%') == std::string::npos) addresses.push_back(address);
        }
        freeaddrinfo(found);
    }
    if (addresses.empty()) addresses.push_back(options.address == "::" ? "::1" : "127.0.0.1");
    return addresses;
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

    ServerSettings settings;
    settings.address = options.address;
    settings.port = options.port;
    settings.api.allowedHosts = options.allowedHosts;
    settings.api.allowedOrigins = options.allowedOrigins;
    TokenResult token;
    if (!options.loopback) {
        std::wstring file = options.tokenFile.empty() ? DefaultTokenFile() : options.tokenFile;
        token = LoadOrCreateToken(file);
        if (!token.ok) return Refuse(token.error, false);
        if (token.created) PrintLine("made a new token in " + zentrel::ToUtf8(file));
        settings.api.tokenRequired = true;
        settings.api.token = token.token;
    }

    WatcherSettings watching;
    watching.playerSelector = options.player;
    watching.pollMs = options.pollMs;
    Watcher watcher(watching);
    std::unique_ptr<Server> server = Server::Create(settings, watcher, error);
    if (!server) return Refuse(error, false);

    g_finished = CreateEventA(NULL, TRUE, FALSE, NULL);
    g_server = server.get();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    watcher.Start();
    std::string port = std::to_string(server->Port());
    PrintLine("listening on http://" + UrlHost(options.address) + ":" + port + "/");
    if (settings.api.tokenRequired) {
        // The only place the token is ever shown.
        for (const std::string& address : LinkAddresses(options)) {
            PrintLine("phone link: http://" + UrlHost(address) + ":" + port +
                      "/?token=" + token.token);
        }
    }

    server->Run();
    // The watcher finishes the message in hand; nothing is left half-sent.
    watcher.Stop();
    g_server = nullptr;
    server.reset();
    SetEvent(g_finished);
    return EXIT_STOPPED;
}
