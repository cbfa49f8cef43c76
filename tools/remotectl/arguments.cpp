/*
 * Turns the text of a verb's arguments into typed fields of a Request, or into a one-line error
 * that quotes the offending word. The parsers at the top judge syntax and size and know nothing of
 * verbs; the checks below them add each verb's own range and wording. A check runs after the
 * options have been read and the arguments counted, and some rely on that. When a check returns
 * false the request may be partly filled in, so it must not be used.
 */
#include "tools/remotectl/arguments.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "protocol/seek_limit.h"

namespace {

// Empty text passes. ParseAmount relies on that for "5." and ".5", where one side of the point is
// empty; ParseIndex rules it out itself.
bool AllDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// Works on the ASCII range and not the locale, so the bytes of other UTF-8 letters pass through
// unchanged.
std::string Lowercase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Digits only, at most INT_MAX.
Parsed ParseIndex(const std::string& text, long long& value)
{
    if (text.empty() || !AllDigits(text)) return Parsed::Bad;
    // Leading zeros are dropped so that the length measures the size of the number:
    // "0000000000007" is 7, and all zeros become "0".
    size_t first = text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : text.substr(first);
    // Ten digits are at most 9999999999, which fits a long long, so stoll cannot throw. 2147483648
    // gets past this line and fails the INT_MAX test.
    if (digits.size() > 10) return Parsed::OutOfRange;
    value = std::stoll(digits);
    return value > INT_MAX ? Parsed::OutOfRange : Parsed::Ok;
}

// N, +N, -N, N+ or N-, where N is digits with or without a decimal point
// and its whole part at most INT_MAX.
Parsed ParseAmount(const std::string& text, Amount& amount)
{
    std::string number = text;
    bool negative = false;
    // A sign at either end makes the amount relative, so "+5" and "5" differ. Only one sign is
    // removed: "-5-" leaves "5-", which is Bad. The relative flag is only ever raised here, so the
    // caller passes a fresh Amount.
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        amount.relative = true;
        number.erase(0, 1);
    } else if (!number.empty() && (number.back() == '+' || number.back() == '-')) {
        negative = number.back() == '-';
        amount.relative = true;
        number.pop_back();
    }
    size_t point = number.find('.');
    std::string whole = number.substr(0, point);
    std::string part = point == std::string::npos ? "" : number.substr(point + 1);
    if ((whole.empty() && part.empty()) || !AllDigits(whole) || !AllDigits(part)) {
        return Parsed::Bad;
    }
    long long wholeValue = 0;
    // The whole part is known to be digits by now, so ParseIndex cannot answer Bad and OutOfRange
    // is the one failure to look for.
    if (!whole.empty() && ParseIndex(whole, wholeValue) == Parsed::OutOfRange) {
        return Parsed::OutOfRange;
    }
    amount.fraction = point != std::string::npos;
    // The added zero gives ".5" a whole part and changes no other value. The sign was cut off
    // above and is put back on the next line.
    amount.value = strtod(("0" + number).c_str(), nullptr);
    if (negative) amount.value = -amount.value;
    return Parsed::Ok;
}

// A 32-bit value for send: decimal, 0x hexadecimal, or (when allowed) a
// negative decimal, which goes as its two's complement.
bool ParseMessageValue(const std::string& text, bool allowNegative, unsigned long& value)
{
    bool negative = allowNegative && !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    int base = 10;
    // Hexadecimal is not combined with a minus: "-0x10" stays decimal and fails on its x. So does
    // a bare "0x", which is too short to count as a prefix.
    if (!negative && digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Ten places are enough for 4294967295, and even ten hexadecimal digits fit in 64 bits, so
    // strtoull cannot overflow before the range test.
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits) {
        bool decimal = c >= '0' && c <= '9';
        bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!decimal && !(base == 16 && hex)) return false;
    }
    unsigned long long number = strtoull(digits.c_str(), nullptr, base);
    if (number > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return false;
    // "-1" gives 0x100000000 - 1 = 0xFFFFFFFF. "-0" gives 0x100000000, which is cut to 32 bits and
    // becomes 0.
    value = static_cast<unsigned long>(negative ? 0x100000000ull - number : number) & 0xFFFFFFFFul;
    return true;
}

long long Clamp(long long value, long long low, long long high)
{
    return value < low ? low : value > high ? high : value;
}

namespace {

// volume, level and position: N, +N, -N, N+ or N-, within the verb's range.
bool CheckChange(Request& request, bool wholeOnly, double limit, const char* unit,
                 std::string& error)
{
    // No argument is valid and leaves the request as it is; hasChange is set only once there is a
    // change to read.
    if (request.arguments.empty()) return true;
    const std::string& text = request.arguments[0];
    std::string verb = request.verb->name;
    request.hasChange = true;
    Parsed parsed = ParseAmount(text, request.amount);
    // The fraction flag records the decimal point and not the value, so a whole-number verb
    // refuses "3." and "3.0" as well as "3.5".
    if (parsed == Parsed::Bad || (wholeOnly && request.amount.fraction)) {
        error = verb + " takes a " + (wholeOnly ? "whole number" : "number") +
                ", +N, -N, N+ or N-" + (wholeOnly ? "" : " (N may have a decimal point)") +
                ", not '" + text + "'";
        return false;
    }
    // ParseAmount limits only the whole part, so 2147483647.5 passes there and is caught here
    // against INT_MAX. fabs makes the limit hold in both directions.
    if (parsed == Parsed::OutOfRange || std::fabs(request.amount.value) > limit) {
        error = verb + ": '" + text + "' is out of range (at most " +
                std::to_string(static_cast<long long>(limit)) + unit + ")";
        return false;
    }
    return true;
}

}  // namespace

bool CheckVolume(Request& request, std::string& error)
{
    return CheckChange(request, false, INT_MAX, "", error);
}

bool CheckLevel(Request& request, std::string& error)
{
    return CheckChange(request, true, INT_MAX, "", error);
}

bool CheckPosition(Request& request, std::string& error)
{
    return CheckChange(request, false, static_cast<double>(zentrel::kMaxSeekSeconds), " seconds",
                       error);
}

bool CheckSwitch(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    std::string value = Lowercase(request.arguments[0]);
    if (value == "on") {
        request.switchAction = SWITCH_ON;
    } else if (value == "off") {
        request.switchAction = SWITCH_OFF;
    } else if (value == "toggle") {
        request.switchAction = SWITCH_TOGGLE;
    } else {
        error = std::string(request.verb->name) + " takes on, off or toggle, not '" +
                request.arguments[0] + "'";
        return false;
    }
    return true;
}

bool CheckLoop(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    std::string value = Lowercase(request.arguments[0]);
    if (value == "none") {
        request.switchAction = SWITCH_OFF;
    } else if (value == "playlist") {
        request.switchAction = SWITCH_ON;
    } else if (value == "track") {
        // Track has a field of its own and leaves switchAction untouched, so code that acts on the
        // request must look at both.
        request.trackLoop = true;
    } else {
        error = "loop takes None, Playlist or Track, not '" + request.arguments[0] + "'";
        return false;
    }
    return true;
}

bool CheckRating(Request& request, std::string& error)
{
    if (request.arguments.empty()) return true;
    const std::string& text = request.arguments[0];
    // The length test comes first and also refuses "05" and "+3"; what is left is one digit, which
    // the subtraction below turns into its number.
    if (text.size() != 1 || text[0] < '0' || text[0] > '5') {
        error = "rating takes a number from 0 to 5, not '" + text + "'";
        return false;
    }
    request.number = text[0] - '0';
    return true;
}

bool CheckMetadata(Request& request, std::string& error)
{
    // hasFormat is set by an option that may stand after the verb, so this check needs the whole
    // command line to have been read first.
    if (request.hasFormat && !request.arguments.empty()) {
        error = "metadata takes either a KEY or --format, not both";
        return false;
    }
    for (const std::string& name : request.arguments) {
        const Property* key = FindProperty(name, true);
        if (key == nullptr) {
            error = "unknown metadata key '" + name + "' (remotectl --help lists the keys)";
            return false;
        }
        request.keys.push_back(key);
    }
    return true;
}

bool CheckIndex(Request& request, std::string& error)
{
    // Read without a test for an empty list: the verb's minArguments must be at least 1, which
    // ParseCommandLine enforces before it calls the check.
    const std::string& text = request.arguments[0];
    long long index = 0;
    Parsed parsed = ParseIndex(text, index);
    if (parsed == Parsed::Bad) {
        error = "play-entry takes an INDEX, a number from 0, not '" + text + "'";
        return false;
    }
    if (parsed == Parsed::OutOfRange) {
        error =
            "play-entry: '" + text + "' is out of range (at most " + std::to_string(INT_MAX) + ")";
        return false;
    }
    request.number = static_cast<int>(index);
    return true;
}

bool CheckSend(Request& request, std::string& error)
{
    unsigned long number = 0;
    unsigned long wParam = 0;
    const std::string& text = request.arguments[0];
    if (!ParseMessageValue(text, false, number)) {
        error = "send takes a message NUMBER (decimal or 0x hex), not '" + text + "'";
        return false;
    }
    // NOTE: below WM_USER are Windows' own messages, which the endpoint
    // window handles as any window does: WM_CLOSE (16) destroys it, and no
    // controller reaches the player again until it restarts.
    if (number < WM_USER) {
        error = "send takes message numbers from 1024 (WM_USER) up, not '" + text +
                "': below it are Windows' own messages, which act on the endpoint window "
                "itself (16 closes it)";
        return false;
    }
    // The second argument is optional, and wParam stays 0 without it. Unlike the message number it
    // may be negative.
    if (request.arguments.size() > 1 && !ParseMessageValue(request.arguments[1], true, wParam)) {
        error = "send takes a 32-bit WPARAM, not '" + request.arguments[1] + "'";
        return false;
    }
    request.message = static_cast<UINT>(number);
    // The value is unsigned, so it is widened with zeros: in a 64-bit build "-1" arrives as
    // 0x00000000FFFFFFFF and not as all ones.
    request.wParam = static_cast<WPARAM>(wParam);
    return true;
}
