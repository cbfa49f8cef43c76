#include "tools/remotectl/format.h"

#include <windows.h>

#include "tools/endpoint/endpoint.h"

namespace format {

enum class NodeKind { Text, Property, Call };

struct Node {
    NodeKind kind = NodeKind::Text;
    std::string text;  // the literal text, the property's or the function's name
    PropertyKind propertyKind = PropertyKind::Unknown;
    std::vector<std::shared_ptr<const Node>> arguments;
};

namespace {

using NodePointer = std::shared_ptr<const Node>;

// How a function turns its arguments' values into its own.
enum class Function { Lower, Upper, Duration, Default, MarkupEscape };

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
};

const FunctionInfo* FindFunction(const std::string& name)
{
    for (const FunctionInfo& info : kFunctions) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-';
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

    NodePointer Expression(std::string& error)
    {
        SkipSpaces();
        if (at_ < text_.size() && text_[at_] == '"') return QuotedText(error);
        size_t start = at_;
        while (at_ < text_.size() && IsNameCharacter(text_[at_])) ++at_;
        std::string name = text_.substr(start, at_ - start);
        if (name.empty()) {
            error = "--format expects a key, a \"text\" or a function after '" +
                    text_.substr(0, start) + "'";
            return nullptr;
        }
        SkipSpaces();
        if (at_ < text_.size() && text_[at_] == '(') return Call(name, error);
        return Property(name, error);
    }

  private:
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

    NodePointer Property(const std::string& name, std::string& error)
    {
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Property;
        node->text = name;
        node->propertyKind = kind_(name);
        if (node->propertyKind == PropertyKind::Unknown) {
            error =
                "--format names an unknown key '" + name + "' (remotectl --help lists the keys)";
            return nullptr;
        }
        return node;
    }

    NodePointer Call(const std::string& name, std::string& error)
    {
        const FunctionInfo* function = FindFunction(name);
        if (function == nullptr) {
            error = "--format names an unknown function '" + name +
                    "()' (functions: lc uc duration default markup_escape)";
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
                          (argument.propertyKind == PropertyKind::Seconds ||
                           argument.propertyKind == PropertyKind::Microseconds);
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

Value Evaluate(const Node& node, const std::function<Value(const std::string&)>& property)
{
    switch (node.kind) {
        case NodeKind::Text:
            return Value{true, node.text};
        case NodeKind::Property:
            return property(node.text);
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
            bool micro = node.arguments[0]->propertyKind == PropertyKind::Microseconds;
            return Value{true, FormatDuration(micro ? amount / 1000000 : amount)};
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
