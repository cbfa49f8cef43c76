/*
 * Reads the command line in two stages. The first walks the words once, stores each option in the
 * request through ApplyOption and collects the other words, so options and verb may be mixed
 * freely. The second looks up the verb, counts its arguments, lets the verb's check read them, and
 * only then tests which options go together, since those tests depend on the verb and on options
 * from anywhere on the line. The first fault ends the reading with one error, and the request is
 * then incomplete.
 */
#include "tools/remotectl/command_line.h"

#include <climits>

#include "tools/remotectl/arguments.h"
#include "tools/remotectl/verbs.h"

namespace {

enum class Option {
    Help,
    Version,
    ListAll,
    Player,
    IgnorePlayer,
    AllPlayers,
    Format,
    Follow,
    Interval,
    Timeout,
};

// takesValue decides how the words after an option are read: with it set, the rest of a short
// cluster or the next word belongs to the option and is never seen as a verb or argument.
struct OptionInfo {
    const char* longName;
    char shortName;  // 0: none
    bool takesValue;
    Option option;
};

const OptionInfo kOptions[] = {
    {"--help", 'h', false, Option::Help},
    {"--version", 'V', false, Option::Version},
    {"--list-all", 'l', false, Option::ListAll},
    {"--player", 'p', true, Option::Player},
    {"--ignore-player", 'i', true, Option::IgnorePlayer},
    {"--all-players", 'a', false, Option::AllPlayers},
    {"--format", 'f', true, Option::Format},
    {"--follow", 'F', false, Option::Follow},
    {"--interval", 0, true, Option::Interval},
    {"--timeout", 0, true, Option::Timeout},
};

// Serves both spellings: a long name must match in full, with no abbreviations, and a short one is
// passed as a dash and its letter. The test for 0 keeps options without a letter out of the short
// comparison.
const OptionInfo* FindOption(const std::string& name)
{
    for (const OptionInfo& info : kOptions) {
        if (name == info.longName || (info.shortName != 0 && name.size() == 2 && name[0] == '-' &&
                                      name[1] == info.shortName)) {
            return &info;
        }
    }
    return nullptr;
}

// A word that begins with '-' but is an argument: "-", or a negative or
// relative number ("-5", "-0.5", "-.5").
bool IsArgument(const std::string& word)
{
    // This is asked before any option lookup, so a digit or a point could not serve as the first
    // letter of a short option word. "--" is not an argument here, which lets ParseCommandLine see
    // it as the end of the options.
    return word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9') ||
           word[1] == '.';
}

// A number of milliseconds for --timeout and --interval.
bool ParseMilliseconds(const std::string& option, const std::string& text, UINT& value,
                       std::string& error)
{
    long long number = 0;
    // ParseIndex accepts 0, so it is refused separately. The target keeps its earlier value when
    // the text is refused.
    if (ParseIndex(text, number) != Parsed::Ok || number == 0) {
        error = option + " takes a number of milliseconds from 1 to " + std::to_string(INT_MAX) +
                ", not '" + text + "'";
        return false;
    }
    value = static_cast<UINT>(number);
    return true;
}

// -p and -i: names separated by commas. The value stays whole beside the
// list too: a running player whose name has a comma is found by it.
bool ParseSelectors(const std::string& option, const std::string& value, std::string& whole,
                    std::vector<std::string>& selectors, std::string& error)
{
    whole = value;
    // A repeated option replaces the earlier list instead of adding to it.
    selectors.clear();
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        // For "a,b" the first round takes "a" and moves start to 2; the second finds no comma, and
        // substr cuts its huge count to the rest, "b". For "a," start equals the length, which
        // substr allows, and the empty piece is refused. An empty value fails the same way in the
        // first round.
        std::string selector = value.substr(start, comma - start);
        if (selector.empty()) {
            error = option +
                    " takes NAME, NAME.instancePID, PID or %any (several: separated by commas), "
                    "not '" +
                    value + "'";
            return false;
        }
        selectors.push_back(selector);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool ApplyOption(const OptionInfo& info, const std::string& name, const std::string& value,
                 Request& request, std::string& error)
{
    switch (info.option) {
        case Option::Help:
            request.help = true;
            return true;
        case Option::Version:
            request.version = true;
            return true;
        case Option::ListAll:
            request.listAll = true;
            return true;
        case Option::AllPlayers:
            request.allPlayers = true;
            return true;
        case Option::Follow:
            request.follow = true;
            return true;
        case Option::Format:
            request.hasFormat = true;
            request.formatText = value;
            return true;
        case Option::Player:
            return ParseSelectors(name, value, request.players.wholeSelector,
                                  request.players.selectors, error);
        case Option::IgnorePlayer:
            if (!ParseSelectors(name, value, request.players.wholeIgnored, request.players.ignored,
                                error)) {
                return false;
            }
            // ParseSelectors accepts %any for both options, so it has to be refused here, wherever
            // it stands in the list of players to ignore.
            for (const std::string& ignored : request.players.ignored) {
                if (IsAnyPlayer(ignored)) {
                    error = name + " takes NAME, NAME.instancePID or PID, not %any";
                    return false;
                }
            }
            return true;
        case Option::Interval:
            // Records that the option was given at all, so that ParseCommandLine can refuse it
            // without --follow whatever its value.
            request.hasInterval = true;
            return ParseMilliseconds(name, value, request.intervalMs, error);
        case Option::Timeout:
            return ParseMilliseconds(name, value, request.timeoutMs, error);
    }
    return true;
}

// A word of short options, as getopt reads it: letters of options without a
// value may be clustered (-la), and the first that takes a value takes the
// rest of the word (-pNAME) or else the next word (-p NAME).
bool ApplyShortOptions(const std::vector<std::string>& words, size_t& i, Request& request,
                       std::string& error)
{
    // The reference stays on this word even when i moves on below to fetch a value. i is the
    // caller's own counter, so the caller then skips that value.
    const std::string& word = words[i];
    for (size_t at = 1; at < word.size(); ++at) {
        std::string name = std::string("-") + word[at];
        const OptionInfo* info = FindOption(name);
        if (info == nullptr) {
            error = "unknown option " + name + (word.size() > 2 ? " in " + word : "");
            return false;
        }
        if (!info->takesValue) {
            if (!ApplyOption(*info, name, "", request, error)) return false;
            continue;
        }
        std::string value;
        // In "-lapNAME" the letters l and a are applied in turn, then p takes "NAME" and ends the
        // word. An equals sign is not special here: "-p=NAME" gives the value "=NAME".
        if (at + 1 < word.size()) {
            value = word.substr(at + 1);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        return ApplyOption(*info, name, value, request, error);
    }
    return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& words, Request& request, std::string& error)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // After "--" every word is positional, even one that looks like an option or is a second
        // "--".
        if (optionsEnded || IsArgument(word)) {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word.compare(0, 2, "--") != 0) {
            if (!ApplyShortOptions(words, i, request, error)) return false;
            continue;
        }
        // Only the first equals sign separates, so a value may contain more of them:
        // "--format=a=b" gives "a=b". "--player=" gives an empty value, which ParseSelectors
        // refuses.
        size_t equals = word.find('=');
        std::string name = word.substr(0, equals);
        const OptionInfo* info = FindOption(name);
        if (info == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!info->takesValue) {
                error = name + " takes no value";
                return false;
            }
            value = word.substr(equals + 1);
        } else if (info->takesValue) {
            if (i + 1 >= words.size()) {
                error = name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like, even "--" or another option's name.
            // Moving i keeps the loop from reading it again.
            value = words[++i];
        }
        if (!ApplyOption(*info, name, value, request, error)) return false;
    }
    // Help and version win over a missing or wrong verb, but not over a faulty option, which has
    // already returned above. No verb is looked up here or for --list-all, so the caller must test
    // these flags before it uses request.verb.
    if (request.help || request.version) return true;

    if (request.listAll) {
        if (!positional.empty()) {
            error = "--list-all takes no verb, not '" + positional[0] + "'";
            return false;
        }
        if (request.follow || request.hasFormat || request.hasInterval) {
            error = "--list-all takes no --follow, --format or --interval";
            return false;
        }
        return true;
    }
    if (positional.empty()) {
        error = "no verb given";
        return false;
    }
    request.verb = FindVerb(positional[0]);
    if (request.verb == nullptr) {
        error = "unknown verb '" + positional[0] + "'";
        return false;
    }
    const Verb& verb = *request.verb;
    request.arguments.assign(positional.begin() + 1, positional.end());
    int count = static_cast<int>(request.arguments.size());
    // Comes before the verb's check because some checks read arguments[0] without testing that it
    // exists.
    if (count < verb.minArguments || count > verb.maxArguments) {
        error = std::string(count < verb.minArguments ? "missing argument" : "too many arguments") +
                "; use: " + verb.synopsis;
        return false;
    }
    // Runs before the UsesQuery tests, which look at the whole request, so they see it with the
    // arguments already read in.
    if (verb.check != nullptr && !verb.check(request, error)) return false;
    if (request.follow && !UsesQuery(request)) {
        error = "--follow works only with a verb that prints what it reads: " + QueryVerbNames();
        return false;
    }
    if (request.hasFormat && !UsesQuery(request)) {
        error = "--format works only with a verb that prints what it reads: " + QueryVerbNames();
        return false;
    }
    if (request.hasInterval && !request.follow) {
        error = "--interval works only with --follow";
        return false;
    }
    if (request.follow && request.allPlayers) {
        error = "--follow follows one player, not --all-players";
        return false;
    }
    // The format text is kept unread until here, so a verb that cannot use a format is reported
    // before any mistake inside the format.
    if (request.hasFormat && !request.format.Parse(request.formatText, KindOfProperty, error)) {
        return false;
    }
    return true;
}
