// zentrel-web's command line, read and checked before anything starts.
#pragma once

#include <string>
#include <vector>

namespace zentrel::web {

struct Options {
    std::string address = "127.0.0.1";  // an IP literal, without brackets
    unsigned short port = 8642;
    bool loopback = true;    // the address is a loopback one: no token needed
    std::wstring tokenFile;  // empty: the default file
    std::wstring player;
    unsigned pollMs = 250;
    unsigned quietAfterMs = 10000;
    std::vector<std::string> allowedHosts;    // lower case
    std::vector<std::string> allowedOrigins;  // lower case
    bool help = false;
    bool version = false;
};

// False and one line in error when the command line is wrong.
bool ParseOptions(const std::vector<std::wstring>& arguments, Options& options, std::string& error);

extern const char kHelp[];

}  // namespace zentrel::web
