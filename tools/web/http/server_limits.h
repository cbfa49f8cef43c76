// What the server allows its clients, in one place: docs/web.md states the
// defaults, and a test holds them to it. The tests run the same behaviour
// under short limits, so that a deadline shows in a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zentrel::web {

struct ServerLimits {
    // Idle sockets cost little: hundreds of slots, so that slow clients
    // cannot take them all, and a share per address beyond loopback, so
    // that one device cannot either.
    std::size_t maxConnections = 512;
    std::size_t maxConnectionsPerAddress = 32;  // loopback excepted
    // Busy answers in flight; a connection beyond them is closed at once,
    // so that a flood gets no answers and costs no memory.
    std::size_t maxRefusing = 64;
    std::size_t maxEventStreams = 32;

    std::uint32_t headerBytes = 8 * 1024;
    std::uint64_t bodyBytes = 4 * 1024;

    // A whole request head, from the wait for it on (on a kept-alive
    // connection, the idle time between requests), then its body.
    std::chrono::milliseconds headTimeout{5000};
    std::chrono::milliseconds bodyTimeout{5000};
    // A client that reads nothing of an answer is dropped.
    std::chrono::milliseconds writeTimeout{10000};
    // How long a closing connection reads what its client still sends, so
    // that the final answer is not lost to a reset.
    std::chrono::milliseconds drainTimeout{2000};
    // After a failed accept (no descriptors left), rather than spin.
    std::chrono::milliseconds acceptRetry{100};

    // A comment line on every event stream, so that proxies and phones keep
    // an idle stream open.
    std::chrono::milliseconds keepAliveEvery{15000};
    // An event-stream reader further behind than this is dropped rather
    // than waited for.
    std::size_t maxQueuedEvents = 16;
    // Small, so that a reader that stops reading is soon behind.
    int eventSendBuffer = 16 * 1024;

    // Answers shorter than this go plain: gzip would save a few bytes at
    // the cost of a compression each.
    std::size_t compressFromBytes = 1024;
};

}  // namespace zentrel::web
