// The two text rules of HTTP fields that the handler, the message
// conversion, the pairing routes and the options share: names compare
// without case (ASCII only, as HTTP's do), and values lose the spaces and
// tabs around them.
#pragma once

#include <cctype>
#include <string>

namespace zentrel::web {

inline std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace zentrel::web
