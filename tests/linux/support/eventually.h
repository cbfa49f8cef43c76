// Waiting for what another process does, without a timing assertion: poll
// until it holds, with a bound generous enough for a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace zentrel::test {

// Polls until condition() holds; false if it did not within timeout.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace zentrel::test
