// --format templates in playerctl's notation: text with {{ EXPRESSION }}
// where an expression is a property name, a number, a "quoted text", a
// function of expressions (lc(), uc(), duration(), default(),
// markup_escape(), emoji(), trunc()), or expressions joined by + and -.
// A name that is no property expands to nothing, as in playerctl; an unknown
// function is an error. "{{{{" writes a literal "{{". A template is parsed whole before anything is
// sent, so that a bad one is refused with nothing done; it is then expanded as often as needed with
// the properties' values.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace format {

// What a property name stands for, as the template's checks need it.
enum class PropertyKind {
    Unknown,       // no property of remotectl's: expands to nothing
    Text,          // any text
    Microseconds,  // a time in microseconds (position, mpris:length): duration() formats it
};

// A property's value: present or not, and its text (UTF-8).
struct Value {
    bool present = false;
    std::string text;
};

struct Node;

class Template {
  public:
    // Parses text. False, with error set to a sentence naming the fault, when
    // it names an unknown function, or is not well formed.
    bool Parse(const std::string& text, const std::function<PropertyKind(const std::string&)>& kind,
               std::string& error);

    // The text with each expression replaced by its value (a value that is
    // not present expands to nothing).
    std::string Expand(const std::function<Value(const std::string&)>& property) const;

  private:
    std::vector<std::shared_ptr<const Node>> pieces_;
};

// Seconds as m:ss, or h:mm:ss from an hour up; negative values get a '-'.
std::string FormatDuration(long long seconds);

}  // namespace format
