// remotectl's pure parts in-process: the template engine and the command
// line parser, with no player and no second process, so that their many
// cases take milliseconds. remotectl_tests covers the same through the
// program against the player.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/remotectl/command_line.h"
#include "tools/remotectl/format.h"
#include "tools/remotectl/properties.h"

namespace {

using format::Value;

// The player state of the guide's examples: paused at 65 s, level 200 of 255.
const std::map<std::string, Value>& PlayerValues()
{
    // Built once, on the first call, and handed out by reference. Expand calls this function twice
    // per lookup, once for find() and once for end(), and the two iterators may be compared only
    // because both come from this one map; a copy per call would break that.
    static const std::map<std::string, Value> values = {
        {"title", Value::OfText("Harbour's Light")},   {"artist", Value::OfText("Quartet")},
        {"status", Value::OfText("Paused")},           {"position", Value::OfInteger(65000000)},
        {"mpris:length", Value::OfInteger(245000000)}, {"volume", Value::OfReal(200.0 / 255)},
        {"shuffle", Value::OfBoolean(false)},          {"xesam:trackNumber", Value::OfInteger(3)},
    };
    return values;
}

// Parses the text and expands it against PlayerValues(). A failed EXPECT_TRUE does not stop the
// function, so a template that is refused still reaches the expansion, and the test reports the
// parse error first and then goes on to its other cases.
std::string Expand(const std::string& text)
{
    format::Template parsed;
    std::string error;
    EXPECT_TRUE(parsed.Parse(text, KindOfProperty, error)) << text << ": " << error;
    // A name absent from the map gives Value::None(), which is what the nosuch cases rely on: it
    // expands to nothing and lets default() choose its second argument.
    return parsed.Expand([](const std::string& name) {
        auto found = PlayerValues().find(name);
        return found == PlayerValues().end() ? Value::None() : found->second;
    });
}

TEST(remotectlTemplate, ArithmeticHasPlayerctlsPrecedenceTypesAndPrinting)
{
    struct Case {
        const char* text;
        const char* expanded;
    };
    // A plain integer key prints as it is, but the result of arithmetic is a real and keeps a
    // decimal part: position gives 65000000, position - 1000000 gives 64000000.0. Reals print with
    // up to 17 significant digits, hence 0.30000000000000004. Times are in microseconds: 65000000
    // + 60000000 is 125 seconds, printed as 2:05.
    const Case cases[] = {
        {"{{5 + 3}}", "8.0"},
        {"{{2 + 3 * 4}}", "14.0"},
        {"{{(2 + 3) * 4}}", "20.0"},
        {"{{7 - 2 - 1}} {{8 / 2 / 2}}", "4.0 2.0"},
        {"{{-(2 + 3)}} {{2 * -3}} {{--3}}", "-5.0 -6.0 3.0"},
        {"{{10 / 4}} {{0.1 + 0.2}} {{1 / 3}}", "2.5 0.30000000000000004 0.33333333333333331"},
        {"{{volume}} {{volume * 100}}", "0.78431372549019607 78.431372549019613"},
        {"{{position}} {{position - 1000000}}", "65000000 64000000.0"},
        {"{{mpris:length / 1000000}}", "245.0"},
        {"{{1000000 * 1000000 * 1000}}", "1000000000000000.0"},
        {"{{shuffle}} {{xesam:trackNumber}}", "false 3"},
        // Functions take expressions, and numbers as text where text is due.
        {"{{duration(position + 60000000)}} {{duration(65000000)}}", "2:05 1:05"},
        {"{{lc(5)}} {{trunc(title, 2 + 3)}}", "5.0 Harbo\xE2\x80\xA6"},
        {"{{markup_escape(title)}}", "Harbour&apos;s Light"},
        // No number, no value: text, booleans, missing keys, a zero divisor.
        {"[{{title + 1}}|{{shuffle + 1}}|{{nosuch * 2}}|{{1 / 0}}|{{\"a\" + \"b\"}}]", "[||||]"},
        {"{{default(nosuch, 1 + 1)}} {{default(artist, \"x\")}}", "2.0 Quartet"},
        // Braces outside an expression are text, and a literal {{ is a text.
        {"{{title}}} { }} {{\"{{\"}}", "Harbour's Light} { }} {{"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
    }
}

TEST(remotectlTemplate, MalformedTemplatesAreRefusedWithTheirFault)
{
    struct Case {
        const char* text;
        const char* fault;
    };
    // Each fault is found by Parse, before there are any values: duration(title) is refused by the
    // kind that KindOfProperty gives for the name. One bad expression refuses the whole template,
    // even after a good one such as {{status}}.
    const Case cases[] = {
        {"{{status}} {{{{ x", "expects a key"},
        {"a {{{{", "expects a key"},
        {"{{title", "'{{' without its '}}'"},
        {"{{ (1 + 2 }}", "'(' without its ')'"},
        {"{{ 3 - }}", "expects a key"},
        {"{{ 3 * }}", "expects a key"},
        {"{{}}", "expects a key"},
        {"{{title artist}}", "expects '}}' at 'artist}}'"},
        {"{{shout(title)}}", "unknown function 'shout()'"},
        {"{{lc(title}}", "lc( without its ')'"},
        {"{{trunc(title)}}", "trunc() takes 2 arguments"},
        {"{{duration(title)}}", "duration() takes a key that holds a time"},
        {"{{duration(\"1:00\")}}", "duration() takes a key that holds a time"},
    };
    for (const Case& c : cases) {
        format::Template parsed;
        std::string error;
        EXPECT_FALSE(parsed.Parse(c.text, KindOfProperty, error)) << c.text;
        // Only a part of the message has to match, so its wording around the fault may change
        // without touching the table.
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.text << ": " << error;
    }
}

TEST(remotectlProperties, TheTrackNumberIsTheTagsLeadingNumber)
{
    struct Case {
        const char* tag;
        long long number;  // 0: none
    };
    // The digits must end the tag or be followed by a slash: 3/12 gives 3, while 3a gives none.
    // 9999999999 gives none although a long long could hold it, so the accepted range is narrower
    // than the type.
    const Case cases[] = {{"3", 3},  {"3/12", 3}, {"03/12", 3}, {"0", 0},  {"", 0},
                          {"A3", 0}, {"3a", 0},   {"/12", 0},   {"-3", 0}, {"9999999999", 0}};
    for (const Case& c : cases) {
        // value_or(0) turns an empty optional into 0, the table's mark for no number.
        std::optional<long long> number = TrackNumberOf(c.tag);
        EXPECT_EQ(number.value_or(0), c.number) << c.tag;
    }
}

// For command lines that must be accepted. On a refusal the test fails with the parser's error but
// carries on with whatever the request holds by then.
Request Parsed(const std::vector<std::string>& words)
{
    Request request;
    std::string error;
    EXPECT_TRUE(ParseCommandLine(words, request, error)) << error;
    return request;
}

TEST(remotectlCommandLine, VolumeTakesFractionsAndLevelTakesWholeLevels)
{
    struct Case {
        std::vector<std::string> words;
        bool relative;
        bool fraction;
        double value;
    };
    // A sign before or after the number makes the change relative, and a minus in either place
    // negates it: 10- gives -10. The fraction flag follows the decimal point in the spelling, so
    // volume 1 has it unset and 0.5 has it set.
    const Case cases[] = {
        {{"volume", "1"}, false, false, 1},      {{"volume", "0.5"}, false, true, 0.5},
        {{"volume", "0.1+"}, true, true, 0.1},   {{"volume", "-.2"}, true, true, -0.2},
        {{"level", "200"}, false, false, 200},   {{"level", "10-"}, true, false, -10},
        {{"position", "5.5"}, false, true, 5.5}, {{"position", "+30"}, true, false, 30},
    };
    for (const Case& c : cases) {
        Request request = Parsed(c.words);
        EXPECT_TRUE(request.hasChange) << c.words[1];
        EXPECT_EQ(request.amount.relative, c.relative) << c.words[1];
        EXPECT_EQ(request.amount.fraction, c.fraction) << c.words[1];
        EXPECT_DOUBLE_EQ(request.amount.value, c.value) << c.words[1];
    }
    Request request;
    std::string error;
    // The same spelling is accepted for volume and position; level refuses it while parsing.
    EXPECT_FALSE(ParseCommandLine({"level", "0.5"}, request, error));
    EXPECT_NE(error.find("whole number"), std::string::npos) << error;
}

// A name with a comma reaches the player choice whole as well as split, so
// that a running player of that whole name is found by it.
TEST(remotectlCommandLine, PlayerNamesKeepTheWholeValueBesideTheCommaList)
{
    Request request = Parsed({"-p", "a,b.instance12,%ANY", "-i", "c,d", "status"});
    EXPECT_EQ(request.players.wholeSelector, "a,b.instance12,%ANY");
    EXPECT_EQ(request.players.selectors, (std::vector<std::string>{"a", "b.instance12", "%ANY"}));
    EXPECT_EQ(request.players.wholeIgnored, "c,d");
    EXPECT_EQ(request.players.ignored, (std::vector<std::string>{"c", "d"}));
    for (const char* any : {"%any", "%ANY", "%Any"}) EXPECT_TRUE(IsAnyPlayer(any)) << any;
    // The name has to match as a whole, in any case of letters; a longer word that merely starts
    // with %any is an ordinary name.
    EXPECT_FALSE(IsAnyPlayer("%anybody"));

    std::string error;
    // %ANY is accepted among the players to choose, as above, but not among those to ignore.
    EXPECT_FALSE(ParseCommandLine({"-i", "%ANY", "status"}, request, error));
    // An empty entry between two commas refuses the command line instead of being skipped.
    EXPECT_FALSE(ParseCommandLine({"-p", "a,,b", "status"}, request, error));
}

}  // namespace
