// --format templates in playerctl's notation: text with {{ EXPRESSION }}
// where an expression is a property name, a number, a "quoted text", a
// function of expressions (lc(), uc(), duration(), default(),
// markup_escape(), emoji(), trunc()), or arithmetic of expressions with
// + - * /, unary minus and parentheses, with the usual precedence.
//
// Values keep playerctl's types, because they decide what is printed:
// arithmetic gives a double, printed as playerctl prints one (8.0,
// 78.431372549019613); a time in microseconds is a whole number; shuffle
// is true or false. A name that is no property expands to nothing, as in
// playerctl, and so does arithmetic on something that is not a number
// (playerctl stops with an error there; a status bar would rather go on).
// An unknown function or a malformed {{ is an error. A template is parsed
// whole before anything is sent, so that a bad one is refused with nothing
// done; it is then expanded as often as needed with the properties' values.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace format {

// What a property name stands for, as the template's checks need it.
enum class PropertyKind {
    Unknown,  // no property of remotectl's: expands to nothing
    Text,     // a text: duration() refuses it
    Number,   // a number (position, mpris:length, volume, ...)
};

// A property's or an expression's value: present or not, its type, and its
// text (UTF-8) as a template prints it.
struct Value {
    enum class Type { Text, Integer, Real, Boolean };

    bool present = false;
    std::string text;
    Type type = Type::Text;
    double number = 0;  // Integer and Real

    static Value None();
    static Value OfText(std::string text);
    static Value OfInteger(long long value);
    static Value OfReal(double value);
    static Value OfBoolean(bool value);

    bool IsNumber() const
    {
        return present && (type == Type::Integer || type == Type::Real);
    }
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

// A double as playerctl prints one (GLib's variant text): 17 significant
// digits, and ".0" after a whole number, so 8.0, 0.30000000000000004.
std::string RealText(double value);

}  // namespace format
