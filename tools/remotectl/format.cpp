/*
 * Parses a --format template into a list of expression trees and expands that list into a line of
 * text. Template::Parse copies literal text into Text nodes and gives the inside of each {{ }} to
 * an ExpressionParser, whose methods descend one precedence level at a time and share the position
 * at_. Template::Expand then walks the trees with Evaluate, which recurses through Arithmetic and
 * CallFunction and asks the caller's callback for property values. The evaluating half relies on
 * checks made while parsing, such as known function names and argument counts, so trees must come
 * from the parser.
 */
#include "tools/remotectl/format.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/endpoint/endpoint.h"

namespace format {

enum class NodeKind { Text, Number, Property, Call, Negate, Add, Subtract, Multiply, Divide };

// One step of a parsed expression; kind decides which of the other fields mean anything. Nodes are
// filled in while parsing and held as pointers to const afterwards, so copies of a Template can
// share them.
struct Node {
    NodeKind kind = NodeKind::Text;
    std::string text;   // the literal text, the property's or the function's name
    double number = 0;  // a number literal
    // A property: its kind (Unknown: a name remotectl does not know, which
    // expands to nothing, as playerctl does).
    PropertyKind propertyKind = PropertyKind::Unknown;
    // One for Negate, two for the other operators, and for a Call exactly the count in its
    // FunctionInfo. Arithmetic and CallFunction index into this without checking.
    std::vector<std::shared_ptr<const Node>> arguments;  // operands too
};

Value Value::None()
{
    return Value{};
}

// The other factories build on this one, so a present value has its printed text from the start.
// An empty text is still present, unlike None(), though both expand to nothing.
Value Value::OfText(std::string text)
{
    Value value;
    value.present = true;
    value.text = std::move(text);
    return value;
}

// The text is made from the integer itself and keeps all its digits, while number is a double and
// exact only up to 2^53 in size.
Value Value::OfInteger(long long integer)
{
    Value value = OfText(std::to_string(integer));
    value.type = Type::Integer;
    value.number = static_cast<double>(integer);
    return value;
}

Value Value::OfReal(double real)
{
    Value value = OfText(RealText(real));
    value.type = Type::Real;
    value.number = real;
    return value;
}

// number stays 0 and IsNumber() is false, so arithmetic on a boolean gives no value instead of
// counting it as 0 or 1.
Value Value::OfBoolean(bool boolean)
{
    Value value = OfText(boolean ? "true" : "false");
    value.type = Type::Boolean;
    return value;
}

namespace {

using NodePointer = std::shared_ptr<const Node>;

// How a function turns its arguments' values into its own.
enum class Function { Lower, Upper, Duration, Default, MarkupEscape, Emoji, Truncate };

// A function as templates name it; arguments is the exact count it takes, neither a minimum nor a
// maximum.
struct FunctionInfo {
    const char* name;
    Function function;
    size_t arguments;
};

// A new function needs a row here, an enumerator, a case in CallFunction and its name in the error
// text of ExpressionParser::Call.
const FunctionInfo kFunctions[] = {
    {"lc", Function::Lower, 1},
    {"uc", Function::Upper, 1},
    {"duration", Function::Duration, 1},
    {"default", Function::Default, 2},
    {"markup_escape", Function::MarkupEscape, 1},
    {"emoji", Function::Emoji, 1},
    {"trunc", Function::Truncate, 2},
};

// The match is exact and case-sensitive. The result points into the static table, or is null for
// an unknown name.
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

// The ':' is for names like mpris:length. A '-' is left out because its meaning depends on its
// neighbours, which Term looks at.
bool IsNameCharacter(char c)
{
    return IsLetter(c) || IsDigit(c) || c == '_' || c == ':';
}

// Operands are stored in reading order, left one first; Subtract and Divide depend on it.
NodePointer MakeOperation(NodeKind kind, std::vector<NodePointer> operands)
{
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->arguments = std::move(operands);
    return node;
}

// Reads one expression of a template, by precedence from the loosest:
// + and -, then * and /, then a unary minus, then a term. Positions are
// byte offsets into the template.
class ExpressionParser {
  public:
    // Both text and kind are kept by reference and must outlive the parser. The position at is the
    // first byte after the "{{".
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

    // Products joined by + and -, from left to right.
    NodePointer Expression(std::string& error)
    {
        return Chain(&ExpressionParser::Product, '+', NodeKind::Add, '-', NodeKind::Subtract,
                     error);
    }

  private:
    using Level = NodePointer (ExpressionParser::*)(std::string&);

    // Operands of the next level joined by two operators of this one, from
    // left to right.
    NodePointer Chain(Level operand, char first, NodeKind firstKind, char second,
                      NodeKind secondKind, std::string& error)
    {
        // Folding each result into left makes the operators group from the left: 8 - 3 - 2 becomes
        // (8 - 3) - 2 = 3, where recursion on the right side would give 7.
        NodePointer left = (this->*operand)(error);
        while (left != nullptr) {
            SkipSpaces();
            // Anything that is not an operator of this level is left unread for the caller to
            // judge: a looser operator, a ')' , a ',' or the closing "}}".
            if (at_ >= text_.size() || (text_[at_] != first && text_[at_] != second)) break;
            NodeKind kind = text_[at_] == first ? firstKind : secondKind;
            ++at_;
            NodePointer right = (this->*operand)(error);
            // A null node means that error has been set; the levels above pass it up unchanged.
            if (right == nullptr) return nullptr;
            left = MakeOperation(kind, {left, right});
        }
        return left;
    }

    NodePointer Product(std::string& error)
    {
        return Chain(&ExpressionParser::Unary, '*', NodeKind::Multiply, '/', NodeKind::Divide,
                     error);
    }

    // A '-' is seen here only where an operand is expected, since Chain takes the one that follows
    // an operand. So 4 - -1 is a subtraction of a negation and gives 5.0, and -2 * 3 negates the 2
    // first.
    NodePointer Unary(std::string& error)
    {
        SkipSpaces();
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
            NodePointer operand = Unary(error);
            if (operand == nullptr) return nullptr;
            return MakeOperation(NodeKind::Negate, {operand});
        }
        return Term(error);
    }

    // A parenthesised expression, a "text", a number, a key or a function call.
    NodePointer Term(std::string& error)
    {
        SkipSpaces();
        if (at_ < text_.size() && text_[at_] == '(') return Parenthesised(error);
        if (at_ < text_.size() && text_[at_] == '"') return QuotedText(error);
        size_t start = at_;
        // Digits are tried before names, so a name cannot begin with one: 3abc reads as the number
        // 3, and the rest then fails as an unexpected text.
        if (at_ < text_.size() && IsDigit(text_[at_])) return Number();
        // A '-' between letters belongs to the name (now-playing); before
        // anything else it is a minus.
        while (at_ < text_.size() && (IsNameCharacter(text_[at_]) ||
                                      (text_[at_] == '-' && at_ > start && at_ + 1 < text_.size() &&
                                       IsLetter(text_[at_ + 1])))) {
            ++at_;
        }
        // Thus position-1 stops at the '-' and becomes a subtraction, while position-volume is
        // read as a single name; two keys need a space before the minus.
        std::string name = text_.substr(start, at_ - start);
        if (name.empty()) {
            error = "--format expects a key, a number, a \"text\" or a function after '" +
                    text_.substr(0, start) + "'";
            return nullptr;
        }
        SkipSpaces();
        // The parenthesis alone tells a function from a key, and spaces may precede it. A
        // function's name without one, as in {{lc}}, is looked up as a property.
        if (at_ < text_.size() && text_[at_] == '(') return Call(name, error);
        return Property(name);
    }

    // No node is made for the parentheses; the inner tree is returned as it is. Hence
    // emoji((status)) still sees a property as its argument.
    NodePointer Parenthesised(std::string& error)
    {
        ++at_;  // the '('
        NodePointer inner = Expression(error);
        if (inner == nullptr) return nullptr;
        SkipSpaces();
        if (at_ >= text_.size() || text_[at_] != ')') {
            error = "--format has a '(' without its ')'";
            return nullptr;
        }
        ++at_;
        return inner;
    }

    // Digits, perhaps with a decimal point: a double, as in playerctl.
    NodePointer Number()
    {
        // Neither a sign nor an exponent is read here: Unary handles the minus, and 1e3 stops
        // after the 1. "5." is accepted as 5, but ".5" is refused by Term, which wants a digit
        // first.
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Number;
        size_t start = at_;
        while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
        }
        node->number = strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        return node;
    }

    NodePointer QuotedText(std::string& error)
    {
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Text;
        // Starts by stepping over the opening quote. A "}}" inside the quotes is plain text,
        // because Parse looks for the closing braces only after the whole expression has been
        // read.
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
        // The kind is asked for once, while parsing. An unknown name is no error here; Evaluate
        // later gives it no value.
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
                // Each argument after the first needs a comma before it. Leaving the loop without
                // one ends in the message about the missing ')'. After a trailing comma, as in
                // default(title,), Expression finds no term and reports that.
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
        // Also refuses empty parentheses, so the duration() check below can rely on arguments[0].
        if (node->arguments.size() != function->arguments) {
            error = "--format: " + name + "() takes " + std::to_string(function->arguments) +
                    (function->arguments == 1 ? " argument" : " arguments");
            return nullptr;
        }
        if (function->function == Function::Duration && HoldsText(*node->arguments[0])) {
            error =
                "--format: duration() takes a key that holds a time (position, "
                "mpris:length) or a number";
            return nullptr;
        }
        return node;
    }

    // True when the expression is known to be a text before anything is read.
    static bool HoldsText(const Node& node)
    {
        // Looks at the outermost node alone. The result of a call, as in duration(lc(title)),
        // passes here and yields no value when CallFunction finds that it is not a number.
        return (node.kind == NodeKind::Text) ||
               (node.kind == NodeKind::Property && node.propertyKind == PropertyKind::Text);
    }

    const std::string& text_;
    size_t at_;
    const std::function<PropertyKind(const std::string&)>& kind_;
};

// The Windows calls change the buffer in place, character for character, so the length stays the
// same and a letter whose other case needs two characters is not expanded.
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

// As GLib's markup escape, which playerctl uses, for status bars that read
// Pango markup.
std::string MarkupEscape(const std::string& text)
{
    std::string escaped;
    // Going byte by byte is fine for UTF-8, where the bytes of a multi-byte character are all 0x80
    // or above and match no case. An entity already in the text is escaped again: "&amp;" becomes
    // "&amp;amp;".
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
                escaped += "&apos;";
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
        // The volume is read back from its printed text; a text that is no number reads as 0 and
        // shows as muted. The bounds belong to the upper step, so 0.34 is already middle and 0.67
        // high.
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
        // Reached only while bytes remain, so a text of exactly length characters comes back
        // whole. With length 3, "héllo" is cut at byte 4, as é takes two bytes, and gives "hél…".
        if (count == length) return text.substr(0, at) + "\u2026";
        // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so that a cut
        // cannot split a character.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text;
}

using Properties = std::function<Value(const std::string&)>;

// Declared ahead because Arithmetic and CallFunction call it for their operands while it calls
// them.
Value Evaluate(const Node& node, const Properties& property);

// Arithmetic of numbers gives a double, as in playerctl; anything else, and
// a division by zero, gives no value.
Value Arithmetic(const Node& node, const Properties& property)
{
    std::vector<double> operands;
    for (const NodePointer& operand : node.arguments) {
        Value value = Evaluate(*operand, property);
        // The first operand without a number ends the work, so one missing property makes the
        // whole calculation expand to nothing.
        if (!value.IsNumber()) return Value::None();
        operands.push_back(value.number);
    }
    switch (node.kind) {
        case NodeKind::Negate:
            return Value::OfReal(-operands[0]);
        case NodeKind::Add:
            return Value::OfReal(operands[0] + operands[1]);
        case NodeKind::Subtract:
            return Value::OfReal(operands[0] - operands[1]);
        case NodeKind::Multiply:
            return Value::OfReal(operands[0] * operands[1]);
        case NodeKind::Divide:
            if (operands[1] == 0) return Value::None();
            return Value::OfReal(operands[0] / operands[1]);
        default:
            return Value::None();
    }
}

Value CallFunction(const Node& node, const Properties& property)
{
    // The parser makes Call nodes only for names in the table and with the right number of
    // arguments, so neither this lookup nor the indexing below can miss.
    const FunctionInfo& function = *FindFunction(node.text);
    Value value = Evaluate(*node.arguments[0], property);
    if (function.function == Function::Default) {
        // An absent value and an empty text both give way to the second argument, which is
        // evaluated only then. The chosen value keeps its type, so duration(default(position, 0))
        // works on a number and prints 0:00 without a position.
        return value.present && !value.text.empty() ? value
                                                    : Evaluate(*node.arguments[1], property);
    }
    // For the remaining functions nothing in gives nothing out, so uc() of an unknown key adds no
    // text.
    if (!value.present) return value;
    switch (function.function) {
        case Function::Lower:
            return Value::OfText(ChangeCase(value.text, false));
        case Function::Upper:
            return Value::OfText(ChangeCase(value.text, true));
        case Function::MarkupEscape:
            return Value::OfText(MarkupEscape(value.text));
        case Function::Duration:
            if (!value.IsNumber()) return Value::None();
            // Microseconds become whole seconds, with the fraction dropped: 185900000 gives 185
            // and prints 3:05.
            return Value::OfText(FormatDuration(static_cast<long long>(value.number / 1000000)));
        case Function::Emoji: {
            // The choice of symbol needs the property's name as well as its value, so only a key
            // given directly gets one; emoji(uc(status)) returns the text unchanged.
            const Node& argument = *node.arguments[0];
            return Value::OfText(argument.kind == NodeKind::Property
                                     ? Emoji(argument.text, value.text)
                                     : value.text);
        }
        case Function::Truncate: {
            Value length = Evaluate(*node.arguments[1], property);
            // Without a usable length the text is left whole.
            if (!length.IsNumber()) return value;
            return Value::OfText(Truncate(value.text, static_cast<long long>(length.number)));
        }
        case Function::Default:
            break;
    }
    return value;
}

Value Evaluate(const Node& node, const Properties& property)
{
    switch (node.kind) {
        case NodeKind::Text:
            return Value::OfText(node.text);
        case NodeKind::Number:
            // A literal is a Real even when written without a point, so {{5}} prints 5.0.
            return Value::OfReal(node.number);
        case NodeKind::Property:
            // The callback is not asked about names that the parser found to be unknown.
            if (node.propertyKind == PropertyKind::Unknown) return Value::None();
            return property(node.text);
        case NodeKind::Call:
            return CallFunction(node, property);
        case NodeKind::Negate:
        case NodeKind::Add:
        case NodeKind::Subtract:
        case NodeKind::Multiply:
        case NodeKind::Divide:
            return Arithmetic(node, property);
    }
    return Value::None();
}

}  // namespace

// Works through the text once, alternating literal runs and expressions. "at {{position /
// 1000000}}" gives two pieces, the text "at " and a Divide node; with position 5000000 it expands
// to "at 5.0". On false, the pieces before the fault remain in pieces_, so a Template is fit to
// expand only after true.
bool Template::Parse(const std::string& text,
                     const std::function<PropertyKind(const std::string&)>& kind,
                     std::string& error)
{
    pieces_.clear();
    std::string literal;
    auto flushLiteral = [&]() {
        if (literal.empty()) return;
        auto node = std::make_shared<Node>();
        // The kind is left at its default, Text.
        node->text = literal;
        pieces_.push_back(node);
        literal.clear();
    };
    size_t at = 0;
    while (at < text.size()) {
        // A single '{', even as the last byte, and a "}}" outside an expression count as literal
        // text.
        if (text.compare(at, 2, "{{") != 0) {
            literal += text[at++];
            continue;
        }
        // The literal before an expression must be stored first, since the order of pieces_ is the
        // order of the output.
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

std::string Template::Expand(const Properties& property) const
{
    std::string line;
    // A value that is not present has an empty text, so it needs no test here.
    for (const NodePointer& piece : pieces_) line += Evaluate(*piece, property).text;
    return line;
}

// The check for digits leaves other forms alone: 8 gives "8" and then "8.0", while 1e20 prints as
// "1e+20" and stays so, as do inf and nan.
std::string RealText(double value)
{
    char text[64];
    snprintf(text, sizeof(text), "%.17g", value);
    std::string printed = text;
    // Only digits (and a sign): a whole number, which GLib marks as a double.
    if (printed.find_first_not_of("-0123456789") == std::string::npos) printed += ".0";
    return printed;
}

std::string FormatDuration(long long seconds)
{
    // Negating as unsigned keeps the smallest long long in range, which has no positive
    // counterpart.
    unsigned long long total = seconds < 0 ? 0ull - static_cast<unsigned long long>(seconds)
                                           : static_cast<unsigned long long>(seconds);
    auto twoDigits = [](unsigned long long n) {
        return std::string(n < 10 ? "0" : "") + std::to_string(n);
    };
    std::string text = seconds < 0 ? "-" : "";
    // For 3725 the parts are 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, giving 1:02:05. Below
    // an hour the minutes are not padded, so -65 gives -1:05.
    if (total >= 3600) {
        text += std::to_string(total / 3600) + ":" + twoDigits(total / 60 % 60);
    } else {
        text += std::to_string(total / 60);
    }
    return text + ":" + twoDigits(total % 60);
}

}  // namespace format
