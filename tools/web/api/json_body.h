// The JSON bodies that commands take: the media type, the one field a
// setting sends, its range.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zentrel::web {

bool IsJsonContentType(const std::string* contentType);

// The body as JSON; discarded when it is not JSON or an object in it names
// a key twice (readers differ on which one counts: the first, the last, or
// both), and then error says which.
nlohmann::json ParseBody(const std::string& body, std::string& error);

// One field of a command's body, checked for its name.
struct BodyField {
    std::string name;
    nlohmann::json value;
};

// The body as an object of exactly one of the named fields, or an error
// message.
bool OneField(const std::string& body, const std::vector<std::string>& names, BodyField& field,
              std::string& error);

// The body is {} (a button's, which takes nothing).
bool IsEmptyObject(const std::string& body);

// A whole number in [low, high], or an error message.
bool IntegerIn(const BodyField& field, long long low, long long high, long long& value,
               std::string& error);

}  // namespace zentrel::web
