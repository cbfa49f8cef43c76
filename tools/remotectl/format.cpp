#include "tools/remotectl/format.h"

#include <windows.h>

#include "tools/endpoint/endpoint.h"

namespace format {

enum class NodeKind { Text, Property, Call, Sum, Difference };

struct Node {
    NodeKind kind = NodeKind::Text;
    std::string text;  // the literal text, the property's or the function's name
    // A property: its kind (Unknown: a name remotectl does not know, which
    // expands to nothing, as playerctl does).
    PropertyKind propertyKind = PropertyKind::Unknown;
    std::vector<std::shared_ptr<const Node>> arguments;
};

namespace {

using NodePointer = std::shared_ptr<const Node>;

// How a function turns its arguments' values into its own.
enum class Function { Lower, Upper, Duration, Default, MarkupEscape, Emoji, Truncate };

struct FunctionInfo {
    const char* name;
    Function function;
    size_t arguments;
};

const FunctionInfo kFunctions[] = {
    {"lc", Function::Lower, 1},
    {"uc", Function::Upper, 1},
    {"duration", Function::Duration, 1},
    {"default", Function::Default, 2},
    {"markup_escape", Function::MarkupEscape, 1},
    {"emoji", Function::Emoji, 1},
    {"trunc", Function::Truncate, 2},
};

const FunctionInfo* FindFunction(const std::string& name)
{
    for (const FunctionInfo& info : kFunctions) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsNameCharacter(char c)
{
    return IsLetter(c) || IsDigit(c) || c == '_' || c == ':';
}

// Reads one expression of a template; positions are byte offsets into it.
class ExpressionParser {
  public:
    ExpressionParser(const std::string& text, size_t at,
                     const std::function<PropertyKind(const std::string&)>& kind)
        : text_(text), at_(at), kind_(kind)
    {
    }

    size_t At() const
    {
        return at_;
    }

    void SkipSpaces()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }

    // Terms joined by + and -, from left to right.
    NodePointer Expression(std::string& error)
    {
        NodePointer left = Term(error);
        for (;;) {
            if (left == nullptr) return nullptr;
            SkipSpaces();
            if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) return left;
            auto node = std::make_shared<Node>();
            node->kind = text_[at_] == '+' ? NodeKind::Sum : NodeKind::Difference;
            ++at_;
            NodePointer right = Term(error);
            if (right == nullptr) return nullptr;
            node->arguments = {left, right};
            left = node;
        }
    }

  private:
    // A "text", a number, a key or a function call.
    NodePointer Term(std::string& error)
    {
        SkipSpaces();
        if (at_ < text_.size() && text_[at_] == '"') return QuotedText(error);
        size_t start = at_;
        if (at_ < text_.size() && IsDigit(text_[at_])) return Number();
        // A '-' between letters belongs to the name (now-playing); before
        // anything else it is a minus.
        while (at_ < text_.size() && (IsNameCharacter(text_[at_]) ||
                                      (text_[at_] == '-' && at_ > start && at_ + 1 < text_.size() &&
                                       IsLetter(text_[at_ + 1])))) {
            ++at_;
        }
        std::string name = text_.substr(start, at_ - start);
        if (name.empty()) {
            error = "--format expects a key, a number, a \"text\" or a function after '" +
                    text_.substr(0, start) + "'";
            return nullptr;
        }
        SkipSpaces();
        if (at_ < text_.size() && text_[at_] == '(') return Call(name, error);
        return Property(name);
    }

    // Digits, perhaps with a decimal point: a text that arithmetic reads.
    NodePointer Number()
    {
        auto node = std::make_shared<Node>();
        size_t start = at_;
        while (at_ < text_.size() && (IsDigit(text_[at_]) || text_[at_] == '.')) ++at_;
        node->text = text_.substr(start, at_ - start);
        return node;
    }

    NodePointer QuotedText(std::string& error)
    {
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Text;
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == '"') {
                ++at_;
                return node;
            }
            if (c == '\\' && at_ + 1 < text_.size()) c = text_[++at_];
            node->text += c;
        }
        error = "--format has a quoted text without its closing '\"'";
        return nullptr;
    }

    NodePointer Property(const std::string& name)
    {
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Property;
        node->text = name;
        node->propertyKind = kind_(name);
        return node;
    }

    NodePointer Call(const std::string& name, std::string& error)
    {
        const FunctionInfo* function = FindFunction(name);
        if (function == nullptr) {
            error = "--format names an unknown function '" + name +
                    "()' (functions: lc uc duration default markup_escape emoji trunc)";
            return nullptr;
        }
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Call;
        node->text = name;
        ++at_;  // the '('
        SkipSpaces();
        while (at_ < text_.size() && text_[at_] != ')') {
            if (!node->arguments.empty()) {
                if (text_[at_] != ',') break;
                ++at_;
            }
            NodePointer argument = Expression(error);
            if (argument == nullptr) return nullptr;
            node->arguments.push_back(argument);
            SkipSpaces();
        }
        if (at_ >= text_.size() || text_[at_] != ')') {
            error = "--format has " + name + "( without its ')'";
            return nullptr;
        }
        ++at_;
        if (node->arguments.size() != function->arguments) {
            error = "--format: " + name + "() takes " + std::to_string(function->arguments) +
                    (function->arguments == 1 ? " argument" : " arguments");
            return nullptr;
        }
        if (function->function == Function::Duration) {
            const Node& argument = *node->arguments[0];
            bool isTime = argument.kind == NodeKind::Property &&
                          argument.propertyKind == PropertyKind::Microseconds;
            if (!isTime) {
                error =
                    "--format: duration() takes a key that holds a time (position, "
                    "mpris:length)";
                return nullptr;
            }
        }
        return node;
    }

    const std::string& text_;
    size_t at_;
    const std::function<PropertyKind(const std::string&)>& kind_;
};

std::string ChangeCase(const std::string& text, bool upper)
{
    std::wstring wide = zentrel::FromUtf8(text);
    if (wide.empty()) return text;
    DWORD length = static_cast<DWORD>(wide.size());
    if (upper) {
        CharUpperBuffW(&wide[0], length);
    } else {
        CharLowerBuffW(&wide[0], length);
    }
    return zentrel::ToUtf8(wide);
}

// As GLib's markup escape, for status bars that read Pango markup.
std::string MarkupEscape(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// "▶️", "⏸️", "⏹️" for the play states and a speaker by the volume (0.0 to
// 1.0); any other text as it is.
std::string Emoji(const std::string& key, const std::string& text)
{
    if (key == "status") {
        if (text == "Playing") return "\u25B6\uFE0F";
        if (text == "Paused") return "\u23F8\uFE0F";
        if (text == "Stopped") return "\u23F9\uFE0F";
        return text;
    }
    if (key == "volume") {
        double level = strtod(text.c_str(), nullptr);
        if (level <= 0) return "\U0001F507";    // muted
        if (level < 0.34) return "\U0001F508";  // low
        if (level < 0.67) return "\U0001F509";  // middle
        return "\U0001F50A";                    // high
    }
    return text;
}

// The first `length` characters (not bytes) of UTF-8 text, with "…" when
// something was cut.
std::string Truncate(const std::string& text, long long length)
{
    if (length < 0) length = 0;
    size_t at = 0;
    for (long long count = 0; at < text.size(); ++count) {
        if (count == length) return text.substr(0, at) + "\u2026";
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text;
}

// A decimal number, perhaps negative, perhaps with a decimal point.
bool ParseNumber(const std::string& text, double& value, bool& whole)
{
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() > 40) return false;
    whole = true;
    bool digits = false;
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] == '.' && whole) {
            whole = false;
        } else if (IsDigit(text[i])) {
            digits = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    value = strtod(text.c_str(), nullptr);
    return true;
}

// A number as a template prints it: whole numbers with no point, others with
// six decimals, as C's %f.
std::string NumberText(double value, bool whole)
{
    if (whole) return std::to_string(static_cast<long long>(value));
    return std::to_string(value);
}

// A signed decimal number of digits only; false for anything else.
bool ParseInteger(const std::string& text, long long& value)
{
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() - at > 18) return false;
    value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
    }
    if (text[0] == '-') value = -value;
    return true;
}

Value Evaluate(const Node& node, const std::function<Value(const std::string&)>& property);

// + and - of two numbers; no value when either is not a number.
Value Arithmetic(const Node& node, const std::function<Value(const std::string&)>& property)
{
    Value left = Evaluate(*node.arguments[0], property);
    Value right = Evaluate(*node.arguments[1], property);
    double a = 0;
    double b = 0;
    bool wholeA = true;
    bool wholeB = true;
    if (!left.present || !right.present || !ParseNumber(left.text, a, wholeA) ||
        !ParseNumber(right.text, b, wholeB)) {
        return Value{};
    }
    double result = node.kind == NodeKind::Sum ? a + b : a - b;
    return Value{true, NumberText(result, wholeA && wholeB)};
}

Value Evaluate(const Node& node, const std::function<Value(const std::string&)>& property)
{
    switch (node.kind) {
        case NodeKind::Text:
            return Value{true, node.text};
        case NodeKind::Property:
            if (node.propertyKind == PropertyKind::Unknown) return Value{};
            return property(node.text);
        case NodeKind::Sum:
        case NodeKind::Difference:
            return Arithmetic(node, property);
        case NodeKind::Call:
            break;
    }
    const FunctionInfo& function = *FindFunction(node.text);
    Value value = Evaluate(*node.arguments[0], property);
    if (function.function == Function::Default) {
        return value.present && !value.text.empty() ? value
                                                    : Evaluate(*node.arguments[1], property);
    }
    if (!value.present) return value;
    switch (function.function) {
        case Function::Lower:
            return Value{true, ChangeCase(value.text, false)};
        case Function::Upper:
            return Value{true, ChangeCase(value.text, true)};
        case Function::MarkupEscape:
            return Value{true, MarkupEscape(value.text)};
        case Function::Duration: {
            long long amount = 0;
            if (!ParseInteger(value.text, amount)) return Value{};
            return Value{true, FormatDuration(amount / 1000000)};
        }
        case Function::Emoji: {
            const Node& argument = *node.arguments[0];
            return Value{true, argument.kind == NodeKind::Property
                                   ? Emoji(argument.text, value.text)
                                   : value.text};
        }
        case Function::Truncate: {
            Value length = Evaluate(*node.arguments[1], property);
            long long count = 0;
            if (!length.present || !ParseInteger(length.text, count)) return value;
            return Value{true, Truncate(value.text, count)};
        }
        case Function::Default:
            break;
    }
    return value;
}

}  // namespace

bool Template::Parse(const std::string& text,
                     const std::function<PropertyKind(const std::string&)>& kind,
                     std::string& error)
{
    pieces_.clear();
    std::string literal;
    auto flushLiteral = [&]() {
        if (literal.empty()) return;
        auto node = std::make_shared<Node>();
        node->text = literal;
        pieces_.push_back(node);
        literal.clear();
    };
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 4, "{{{{") == 0) {
            literal += "{{";
            at += 4;
            continue;
        }
        if (text.compare(at, 2, "{{") != 0) {
            literal += text[at++];
            continue;
        }
        flushLiteral();
        ExpressionParser parser(text, at + 2, kind);
        NodePointer expression = parser.Expression(error);
        if (expression == nullptr) return false;
        parser.SkipSpaces();
        at = parser.At();
        if (text.compare(at, 2, "}}") != 0) {
            error = at >= text.size() ? "--format has a '{{' without its '}}'"
                                      : "--format expects '}}' at '" + text.substr(at) + "'";
            return false;
        }
        pieces_.push_back(expression);
        at += 2;
    }
    flushLiteral();
    return true;
}

std::string Template::Expand(const std::function<Value(const std::string&)>& property) const
{
    std::string line;
    for (const NodePointer& piece : pieces_) line += Evaluate(*piece, property).text;
    return line;
}

std::string FormatDuration(long long seconds)
{
    unsigned long long total = seconds < 0 ? 0ull - static_cast<unsigned long long>(seconds)
                                           : static_cast<unsigned long long>(seconds);
    auto twoDigits = [](unsigned long long n) {
        return std::string(n < 10 ? "0" : "") + std::to_string(n);
    };
    std::string text = seconds < 0 ? "-" : "";
    if (total >= 3600) {
        text += std::to_string(total / 3600) + ":" + twoDigits(total / 60 % 60);
    } else {
        text += std::to_string(total / 60);
    }
    return text + ":" + twoDigits(total % 60);
}

}  // namespace format
