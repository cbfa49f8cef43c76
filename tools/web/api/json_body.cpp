/*
 * Turns a command's body into checked values. OneField and IsEmptyObject both parse through
 * ParseBody, so a repeated key is refused before either looks at the object's shape; IntegerIn
 * then takes a field such as OneField fills and checks its range. Bad input comes back as false or
 * a discarded value, not as an exception.
 */
#include "tools/web/api/json_body.h"

#include <algorithm>
#include <climits>
#include <set>

#include "tools/web/api/header_text.h"

namespace zentrel::web {

using Json = nlohmann::json;

bool IsJsonContentType(const std::string* contentType)
{
    if (contentType == nullptr) return false;
    // Parameters are cut off first: "Application/JSON ; charset=utf-8" becomes "application/json".
    // Without a ';', find gives npos and substr keeps the whole text.
    return Lower(Trim(contentType->substr(0, contentType->find(';')))) == "application/json";
}

nlohmann::json ParseBody(const std::string& body, std::string& error)
{
    // One set of keys for each object still open, innermost last, so {"a":{"x":1},"b":{"x":2}}
    // passes while {"x":1,"x":2} does not.
    std::vector<std::set<std::string>> keysByObject;
    std::string twice;
    auto check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keysByObject.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keysByObject.empty()) keysByObject.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keysByObject.empty() &&
                    !keysByObject.back().insert(parsed.get<std::string>()).second &&
                    twice.empty()) {
                    twice = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        return true;
    };
    // The false turns exceptions off: malformed text, an empty body included, gives a discarded
    // value.
    Json json = Json::parse(body, check, false);
    if (json.is_discarded()) {
        error = "the body is not valid JSON";
    } else if (!twice.empty()) {
        error = "the body names \"" + twice + "\" twice";
        // The parsed object holds one entry per key and no longer shows the repeat; discarding it
        // makes the callers refuse it.
        json = Json(Json::value_t::discarded);
    }
    return json;
}

bool OneField(const std::string& body, const std::vector<std::string>& names, BodyField& field,
              std::string& error)
{
    Json json = ParseBody(body, error);
    if (json.is_discarded()) return false;
    std::string expected;
    for (const std::string& name : names) {
        expected += (expected.empty() ? "" : " or ") + ("\"" + name + "\"");
    }
    if (!json.is_object() || json.size() != 1) {
        error = "the body must be an object with one field, " + expected;
        return false;
    }
    field.name = json.begin().key();
    field.value = json.begin().value();
    if (std::find(names.begin(), names.end(), field.name) == names.end()) {
        error = "unknown field \"" + field.name + "\"; expected " + expected;
        return false;
    }
    return true;
}

bool IsEmptyObject(const std::string& body)
{
    std::string error;
    Json json = ParseBody(body, error);
    return !json.is_discarded() && json.is_object() && json.empty();
}

bool IntegerIn(const BodyField& field, long long low, long long high, long long& value,
               std::string& error)
{
    bool integer = field.value.is_number_integer();
    if (integer) {
        // An unsigned number above LLONG_MAX would turn negative in the cast. Clamped,
        // 18446744073709551615 becomes 9223372036854775807 and fails against any smaller high. 2.0
        // parses as a float, so it is refused and value is left alone.
        value = field.value.is_number_unsigned()
                    ? static_cast<long long>(std::min<unsigned long long>(
                          field.value.get<unsigned long long>(), LLONG_MAX))
                    : field.value.get<long long>();
    }
    if (!integer || value < low || value > high) {
        error = field.name + " must be an integer from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    return true;
}

}  // namespace zentrel::web
