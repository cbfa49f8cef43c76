// A controller under load: sends many remote messages whose answers it was
// told, picked at random, to the endpoint window of another process, and
// reports every answer that was wrong or did not come.
//
//   soak_client COUNT SEED MESSAGE=ANSWER [MESSAGE=ANSWER...]
//
// Prints "sent N wrong W unanswered U" and the first few failures. Exit code
// 0 when every answer came and was right, 1 otherwise, 2 for bad arguments,
// 3 when there is no endpoint window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "protocol/remote_messages.h"

namespace {

struct Expectation {
    UINT message;
    LRESULT answer;
};

bool ParseExpectation(const char* text, Expectation& out)
{
    char* end = nullptr;
    unsigned long message = std::strtoul(text, &end, 10);
    if (*end != '=') return false;
    char* answerEnd = nullptr;
    long answer = std::strtol(end + 1, &answerEnd, 10);
    if (*answerEnd != '\0' || answerEnd == end + 1) return false;
    out = Expectation{static_cast<UINT>(message), static_cast<LRESULT>(answer)};
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: soak_client COUNT SEED MESSAGE=ANSWER...\n");
        return 2;
    }
    long count = std::strtol(argv[1], nullptr, 10);
    unsigned long seed = std::strtoul(argv[2], nullptr, 10);
    std::vector<Expectation> expectations;
    for (int i = 3; i < argc; ++i) {
        Expectation expectation;
        if (!ParseExpectation(argv[i], expectation)) {
            std::fprintf(stderr, "soak_client: expected MESSAGE=ANSWER, got %s\n", argv[i]);
            return 2;
        }
        expectations.push_back(expectation);
    }

    HWND endpoint = FindWindowA(ENDPOINT_CLASS_NAME, NULL);
    if (endpoint == NULL) return 3;

    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, expectations.size() - 1);
    long wrong = 0;
    long unanswered = 0;
    std::string failures;
    int reported = 0;
    for (long i = 0; i < count; ++i) {
        const Expectation& expected = expectations[pick(random)];
        DWORD_PTR answer = 0;
        // Generous: a lost answer, not a slow one, is what this looks for.
        bool answered =
            SendMessageTimeoutA(endpoint, expected.message, 0, 0, SMTO_NORMAL, 10000, &answer) != 0;
        if (answered && static_cast<LRESULT>(answer) == expected.answer) continue;
        answered ? ++wrong : ++unanswered;
        if (reported++ < 5) {
            char line[128];
            std::snprintf(line, sizeof line, "send %ld: message %u %s %ld, expected %ld\n", i,
                          expected.message, answered ? "answered" : "got no answer, last",
                          static_cast<long>(answer), static_cast<long>(expected.answer));
            failures += line;
        }
    }
    std::printf("sent %ld wrong %ld unanswered %ld\n%s", count, wrong, unanswered,
                failures.c_str());
    return wrong == 0 && unanswered == 0 ? 0 : 1;
}
