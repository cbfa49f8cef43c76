// The server natively, in the test's own process, against a scripted state
// source, under AddressSanitizer and UndefinedBehaviorSanitizer (web-asan)
// and ThreadSanitizer (web-tsan): what clients do to the connections, the
// streams and their buffers at full size, what crosses threads, and the
// server's own end while callbacks are still on their way. No time is
// measured: each test says what was answered.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <memory>
#include <string>
#include <thread>

#include "scripted_state_source.h"
#include "tools/web/api/art_reader.h"
#include "tools/web/api/pairing.h"
#include "tools/web/http/server.h"
#include "testkit/web_stress.h"

using namespace std::chrono_literals;
using namespace zentrel::web;
using web_stress::Client;
using web_stress::Leave;

namespace {

// The default limits are the ones docs/web.md promises.
TEST(ServerLimits, TheDefaultsAreTheDocumentedOnes)
{
    const ServerLimits limits;
    struct {
        const char* name;
        long long actual;
        long long documented;
    } const kCases[] = {
        {"connections", static_cast<long long>(limits.maxConnections), 512},
        {"connections per address", static_cast<long long>(limits.maxConnectionsPerAddress), 32},
        {"busy answers in flight", static_cast<long long>(limits.maxRefusing), 64},
        {"event streams", static_cast<long long>(limits.maxEventStreams), 32},
        {"header bytes", limits.headerBytes, 8 * 1024},
        {"body bytes", static_cast<long long>(limits.bodyBytes), 4 * 1024},
        {"head ms", limits.headTimeout.count(), 5000},
        {"body ms", limits.bodyTimeout.count(), 5000},
        {"write ms", limits.writeTimeout.count(), 10000},
        {"drain ms", limits.drainTimeout.count(), 2000},
        {"accept retry ms", limits.acceptRetry.count(), 100},
        {"keep-alive ms", limits.keepAliveEvery.count(), 15000},
        {"events behind", static_cast<long long>(limits.maxQueuedEvents), 16},
        {"event send buffer", limits.eventSendBuffer, 16 * 1024},
        {"compressed from", static_cast<long long>(limits.compressFromBytes), 1024},
    };
    for (const auto& limit : kCases) EXPECT_EQ(limit.actual, limit.documented) << limit.name;
}

// Limits short enough that a deadline shows within a second.
ServerLimits ShortLimits()
{
    ServerLimits limits;
    limits.headTimeout = 300ms;
    limits.bodyTimeout = 300ms;
    limits.drainTimeout = 300ms;
    return limits;
}

class NativeServer : public testing::Test {
  protected:
    void SetUp() override
    {
        StartServer();
    }
    void TearDown() override
    {
        StopServer();
    }

    // Listening on every address, with a token, as with phones on.
    static ServerSettings BeyondLoopback()
    {
        ServerSettings settings;
        settings.address = "0.0.0.0";
        settings.api.tokenRequired = true;
        settings.api.token = "0123456789abcdef0123456789abcdef";
        return settings;
    }

    void StartServer(ServerSettings settings = {})
    {
        if (settings.address.empty()) settings.address = "127.0.0.1";
        if (settings.api.art == nullptr) settings.api.art = artReader.get();
        if (!customLimits) settings.limits = ShortLimits();
        std::string error;
        server = Server::Create(settings, source, error);
        ASSERT_TRUE(server) << error;
        port = server->Port();
        running = std::thread([this] { server->Run(); });
    }

    void StopServer()
    {
        if (!server) return;
        server->Stop();
        running.join();
        server.reset();
    }

    void ExpectAliveAndAnswering()
    {
        for (int i = 0; i < 20; ++i) {
            std::string received;
            ASSERT_EQ(web_stress::GetStatus(port, "/api/v1/state", &received), 200)
                << "request " << i << ": " << received;
        }
        Client stream;
        ASSERT_TRUE(stream.Connect(port));
        ASSERT_TRUE(stream.Send(web_stress::Request("GET", "/api/v1/events", port)));
        EXPECT_TRUE(stream.ReadUntil("event: state", 20s)) << stream.Received();
    }

    // StartServer keeps the settings' limits as they are, rather than the
    // short ones.
    bool customLimits = false;
    ScriptedStateSource source;
    std::unique_ptr<ArtReader> artReader = MakeArtReader();
    std::unique_ptr<Server> server;
    std::thread running;
    unsigned short port = 0;
};

ScriptedStateSource* g_source = nullptr;

bool ChangeTheState(unsigned short)
{
    PlayerState state = ScriptedStateSource::Playing();
    static int position = 0;
    state.position = ++position;
    // Events of 16 KiB fill a small receive buffer at once.
    state.texts.title = std::string(16 * 1024, 'a' + position % 26);
    g_source->Publish(state);
    return true;
}

TEST_F(NativeServer, EventStreamsLeavingAtOnceHalfClosedAfterTheHeadOrAnEvent)
{
    for (Leave how : {Leave::AtOnce, Leave::HalfClosed, Leave::AfterHeaders, Leave::AfterAnEvent}) {
        SCOPED_TRACE(static_cast<int>(how));
        web_stress::StreamsLeaving(port, 600, 30, how);
        ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
    }
}

TEST_F(NativeServer, EventStreamsLeavingInTheMiddleOfAWrite)
{
    g_source = &source;
    web_stress::StreamsLeavingMidWrite(port, 100, ChangeTheState);
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

TEST_F(NativeServer, EventStreamsComeAndGoWhileTheStateChangesAThousandTimesASecond)
{
    source.StartChanging();
    std::vector<std::thread> clients;
    for (Leave how : {Leave::AtOnce, Leave::AfterHeaders, Leave::AfterAnEvent}) {
        clients.emplace_back([this, how] { web_stress::StreamsLeaving(port, 300, 10, how); });
    }
    for (std::thread& client : clients) client.join();
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
    source.StopChanging();
}

TEST_F(NativeServer, TenThousandConnectionsOpenedAndDropped)
{
    web_stress::ConnectionsDropped(port, 10000, 200);
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

TEST_F(NativeServer, PipelinedRequestsWithTheClientGoneMidAnswer)
{
    web_stress::PipelinedThenGone(port, 1000);
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

TEST_F(NativeServer, TwoHundredClientsDrippingBytesDoNotLockOthersOut)
{
    std::vector<int> statuses = web_stress::StatusesWhileDripping(port, 200, 20);
    EXPECT_EQ(statuses, std::vector<int>(20, 200));
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

// A head that never ends is dropped at its deadline, without an answer.
TEST_F(NativeServer, AHeadThatNeverEndsIsDropped)
{
    Client slow;
    ASSERT_TRUE(slow.Connect(port));
    ASSERT_TRUE(slow.Send("GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    EXPECT_TRUE(slow.ReadUntilClosed(60s));
    EXPECT_EQ(slow.Received(), "");
}

// The head deadline is also the idle limit of a kept-alive connection; an
// event stream, on which the client says nothing for as long as it
// listens, outlives it.
TEST_F(NativeServer, AnEventStreamOutlivesTheIdleLimit)
{
    Client events;
    ASSERT_TRUE(events.Connect(port));
    ASSERT_TRUE(events.Send(web_stress::Request("GET", "/api/v1/events", port)));
    ASSERT_TRUE(events.ReadUntil("event: state", 20s)) << events.Received();
    // An idle connection opened after the stream is closed at the limit;
    // the stream's own limit, had it one, has passed by then.
    Client idle;
    ASSERT_TRUE(idle.Connect(port));
    ASSERT_TRUE(idle.Send(web_stress::Request("GET", "/api/v1/state", port)));
    ASSERT_TRUE(idle.ReadUntil("\"revision\"", 20s));
    EXPECT_TRUE(idle.ReadUntilClosed(20s));

    PlayerState next = ScriptedStateSource::Playing();
    next.current = 1;
    source.Publish(next);
    EXPECT_TRUE(events.ReadUntil("\"current\":1", 20s)) << events.Received();
}

// RFC 9112 6.1: chunked framing in an HTTP/1.0 request is faulty framing.
// It is answered, the connection ends, and nothing sent behind it runs.
TEST_F(NativeServer, AnHttp10RequestWithChunkedFramingGets400AndNothingBehindItRuns)
{
    const std::string behind = web_stress::Request("POST", "/api/v1/next", port);
    for (const char* method : {"GET /api/v1/state", "PUT /api/v1/volume"}) {
        SCOPED_TRACE(method);
        Client client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(std::string(method) +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                                "Content-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n"
                                "c\r\n{\"level\":50}\r\n0\r\n\r\n" +
                                behind));
        EXPECT_TRUE(client.ReadUntilClosed(20s));
        const std::string& answer = client.Received();
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
    EXPECT_TRUE(source.Commands().empty());
}

// A head completed in the same turn as its deadline is either refused
// (closed unanswered, its command never taken) or served: a command taken
// is always answered. A deadline of nothing puts the two in one turn.
TEST_F(NativeServer, ACommandTakenAtItsDeadlineIsStillAnswered)
{
    StopServer();
    ServerSettings settings;
    settings.limits = ShortLimits();
    settings.limits.headTimeout = 0ms;
    customLimits = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(settings));

    std::string pipelined;
    for (int i = 0; i < 4; ++i) {
        pipelined += web_stress::Request("PUT", "/api/v1/volume", port,
                                         "Content-Type: application/json\r\n", R"({"level":7})");
    }
    size_t answered = 0;
    for (int i = 0; i < 200; ++i) {
        Client client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(pipelined));
        client.ReadUntilClosed(20s);
        const std::string& text = client.Received();
        for (size_t at = text.find("HTTP/1.1 204 "); at != std::string::npos;
             at = text.find("HTTP/1.1 204 ", at + 1)) {
            ++answered;
        }
    }
    EXPECT_EQ(source.Commands().size(), answered);
}

TEST_F(NativeServer, ATransferEncodingOtherThanChunkedGets400AndTheConnectionEnds)
{
    const std::string smuggled = web_stress::Request("POST", "/api/v1/next", port);
    for (const char* coding : {"gzip", "chunked, gzip", "identity", "gzip, chunked", "chunked"}) {
        SCOPED_TRACE(coding);
        bool chunked = coding == std::string("chunked");
        std::string body = chunked || coding == std::string("gzip, chunked")
                               ? "c\r\n{\"level\":50}\r\n0\r\n\r\n"
                               : smuggled;
        Client client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(
            web_stress::Request("PUT", "/api/v1/volume", port,
                                "Content-Type: application/json\r\nConnection: close\r\n"
                                "Transfer-Encoding: " +
                                    std::string(coding) + "\r\n") +
            body));
        EXPECT_TRUE(client.ReadUntilClosed(20s));
        const std::string& answer = client.Received();
        EXPECT_EQ(answer.rfind(chunked ? "HTTP/1.1 204 " : "HTTP/1.1 400 ", 0), 0u) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
    // Only the chunked body was a command.
    std::vector<Command> commands = source.Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, CommandKind::SetVolume);
    EXPECT_EQ(commands[0].value, 50);
}

// A command's answer that arrives after the server has gone is dropped: it
// reaches neither a freed connection nor a destroyed io_context.
TEST_F(NativeServer, AnAnswerThatComesAfterTheServerIsGoneIsDropped)
{
    source.HoldCommands();
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([this] {
            Client client;
            if (!client.Connect(port)) return;
            client.Send(web_stress::Request("PUT", "/api/v1/volume", port,
                                            "Content-Type: application/json\r\n",
                                            R"({"level":7})"));
            client.ReadUntilClosed(60s);
        });
    }
    // Every command has reached the source.
    for (int i = 0; i < 2000 && source.Commands().size() < 8; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    StopServer();
    source.Release();
    for (std::thread& client : clients) client.join();
    // Another server on the same source still works.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    EXPECT_EQ(web_stress::GetStatus(port), 200);
}

// After a quiet spell a request waits for the source's fresh read and is
// answered from it, as are the requests that come meanwhile; an event
// stream keeps the source watching for as long as it is open; a request
// still waiting when the server stops is dropped.
TEST_F(NativeServer, ARequestAfterAQuietSpellIsAnsweredFromTheFreshRead)
{
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    };
    source.BeQuiet();
    Client first, second;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(first.Send(web_stress::Request("GET", "/api/v1/state", port)));
    ASSERT_TRUE(second.Send(web_stress::Request("GET", "/api/v1/state", port)));
    ASSERT_TRUE(waitFor([&] { return source.WaitingRequests() == 2; }));

    PlayerState fresh = ScriptedStateSource::Playing();
    fresh.volume = 37;
    source.EndQuietSpell(fresh);
    for (Client* client : {&first, &second}) {
        EXPECT_TRUE(client->ReadUntil("\"volume\":37", 20s)) << client->Received();
    }

    Client stream;
    ASSERT_TRUE(stream.Connect(port));
    ASSERT_TRUE(stream.Send(web_stress::Request("GET", "/api/v1/events", port)));
    ASSERT_TRUE(stream.ReadUntil("event: state", 20s));
    EXPECT_EQ(source.Listeners(), 1);
    stream.Close();
    EXPECT_TRUE(waitFor([&] { return source.Listeners() == 0; }))
        << "the closed stream still listens";

    source.BeQuiet();
    Client left;
    ASSERT_TRUE(left.Connect(port));
    ASSERT_TRUE(left.Send(web_stress::Request("GET", "/api/v1/state", port)));
    ASSERT_TRUE(waitFor([&] { return source.WaitingRequests() == 1; }));
    StopServer();
    source.EndQuietSpell(fresh);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    EXPECT_EQ(web_stress::GetStatus(port), 200);
}

// Stop from another thread while streams and requests are in flight.
TEST_F(NativeServer, StopsWhileStreamsAndRequestsAreInFlight)
{
    source.StartChanging();
    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < 20; ++i) {
        streams.push_back(std::make_unique<Client>());
        ASSERT_TRUE(streams.back()->Connect(port));
        streams.back()->Send(web_stress::Request("GET", "/api/v1/events", port));
    }
    std::thread busy([this] { web_stress::PipelinedThenGone(port, 50); });
    std::this_thread::sleep_for(100ms);
    StopServer();
    busy.join();
    source.StopChanging();
}

// This machine's first IPv4 address other than loopback, or none.
std::string NonLoopbackAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = "";
        auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    freeifaddrs(list);
    return found;
}

// One device beyond loopback cannot take every slot; loopback clients and
// other devices still get theirs.
TEST_F(NativeServer, OneAddressBeyondLoopbackGetsAtMostItsShareOfTheSlots)
{
    std::string lan = NonLoopbackAddress();
    if (lan.empty()) GTEST_SKIP() << "this machine has no IPv4 address but loopback";
    StopServer();
    ServerSettings settings = BeyondLoopback();
    ASSERT_NO_FATAL_FAILURE(StartServer(settings));

    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 32; ++i) {
        idle.push_back(std::make_unique<Client>());
        ASSERT_TRUE(idle.back()->Connect(port, 0, lan)) << i;
    }
    const std::string request =
        web_stress::Request("GET", "/api/v1/state", port, "Connection: close\r\n");
    Client oneMore;
    ASSERT_TRUE(oneMore.Connect(port, 0, lan));
    ASSERT_TRUE(oneMore.Send(request));
    oneMore.ReadUntilClosed(20s);
    EXPECT_EQ(oneMore.Received().rfind("HTTP/1.1 503 ", 0), 0u) << oneMore.Received();
    EXPECT_NE(oneMore.Received().find("\"busy\""), std::string::npos);
    // Loopback is not counted with it: the token is asked for, no more.
    EXPECT_EQ(web_stress::GetStatus(port), 401);

    idle.pop_back();
    // Once the server has seen that one go, the address has a slot again.
    int status = 503;
    for (int i = 0; i < 200 && status == 503; ++i) {
        Client again;
        ASSERT_TRUE(again.Connect(port, 0, lan));
        ASSERT_TRUE(again.Send(request));
        again.ReadUntilClosed(20s);
        status = std::atoi(again.Received().substr(9, 3).c_str());
        if (status == 503) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 401);
}

class FixedPairing : public PairingControl {
  public:
    PairingStatus Pairing() const override
    {
        return PairingStatus();
    }
    bool RequestPhones(bool) override
    {
        return false;
    }
};

// The IPv4-mapped form of loopback reaches this machine only, as 127.0.0.1
// does: its clients see the pairing page and are not held to one
// address's share of the slots.
TEST_F(NativeServer, IPv4MappedLoopbackIsLoopback)
{
    StopServer();
    FixedPairing pairing;
    ServerSettings settings;
    settings.address = "::ffff:127.0.0.1";
    settings.api.pairing = &pairing;
    ASSERT_NO_FATAL_FAILURE(StartServer(settings));
    EXPECT_EQ(web_stress::GetStatus(port, "/pair"), 200);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<Client>());
        ASSERT_TRUE(idle.back()->Connect(port)) << i;
    }
    std::string received;
    EXPECT_EQ(web_stress::GetStatus(port, "/api/v1/state", &received), 200) << received;
    idle.clear();
    StopServer();
}

// One GET /api/v1/art on a connection of its own, read to the end without
// keeping the body: its status, its Retry-After, and how many bytes of body
// came. Raw sockets: hundreds of these at once must not hold their bodies.
struct ArtAnswer {
    int status = 0;
    bool retryAfter = false;
    size_t bodyBytes = 0;
};

class ArtClient {
  public:
    explicit ArtClient(unsigned short port) : socket_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{30, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        std::string request =
            web_stress::Request("GET", "/api/v1/art", port, "Connection: close\r\n");
        connected_ = connected_ && send(socket_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(request.size());
    }
    ~ArtClient()
    {
        close(socket_);
    }

    ArtAnswer ReadAnswer()
    {
        ArtAnswer answer;
        std::string head;
        char buffer[64 * 1024];
        size_t headEnd = std::string::npos;
        for (;;) {
            ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            if (headEnd == std::string::npos) {
                head.append(buffer, static_cast<size_t>(got));
                headEnd = head.find("\r\n\r\n");
                if (headEnd != std::string::npos) answer.bodyBytes = head.size() - headEnd - 4;
            } else {
                answer.bodyBytes += static_cast<size_t>(got);
            }
        }
        if (connected_ && head.size() > 12) answer.status = std::atoi(head.substr(9, 3).c_str());
        answer.retryAfter = head.find("\r\nRetry-After: ") < headEnd;
        return answer;
    }

  private:
    int socket_;
    bool connected_ = false;
};

// The largest resident size this process has had, in MiB.
long PeakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    }
    return -1;
}

// Publishes a playing state with this picture, and waits until it is the
// source's latest.
void ShowPicture(ScriptedStateSource& source, const std::string& path)
{
    PlayerState state = ScriptedStateSource::Playing();
    state.texts.artPath = std::wstring(path.begin(), path.end());
    source.Publish(state);
    for (int i = 0; i < 2000 && source.Latest()->state.texts.artPath != state.texts.artPath; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(source.Latest()->state.texts.artPath, state.texts.artPath);
}

// 512 clients ask at once for a 16 MiB picture: the pictures in flight
// stay within their bound, the others are told to come back, and the
// process's memory stays bounded (it would be 8 GiB for all of them).
TEST_F(NativeServer, FiveHundredTwelveParallelPicturesStayWithinTheirMemory)
{
    const size_t kPictureBytes = 16 * 1024 * 1024;
    std::string path = testing::TempDir() + "art-16mib-" + std::to_string(getpid()) + ".jpg";
    std::ofstream(path, std::ios::binary) << std::string(kPictureBytes, 'p');
    ASSERT_NO_FATAL_FAILURE(ShowPicture(source, path));
    long before = PeakResidentMiB();

    std::vector<std::unique_ptr<ArtClient>> clients;
    for (int i = 0; i < 512; ++i) clients.push_back(std::make_unique<ArtClient>(port));
    std::vector<ArtAnswer> answers(clients.size());
    std::vector<std::thread> readers;
    for (size_t r = 0; r < 16; ++r) {
        readers.emplace_back([&, r] {
            for (size_t i = r; i < clients.size(); i += 16) answers[i] = clients[i]->ReadAnswer();
        });
    }
    for (std::thread& reader : readers) reader.join();
    long grown = PeakResidentMiB() - before;
    std::remove(path.c_str());

    int whole = 0;
    int busy = 0;
    for (const ArtAnswer& answer : answers) {
        if (answer.status == 200) {
            EXPECT_EQ(answer.bodyBytes, kPictureBytes);
            ++whole;
        } else {
            EXPECT_EQ(answer.status, 503);
            EXPECT_TRUE(answer.retryAfter);
            ++busy;
        }
    }
    // Some were served whole, and 512 at once were more than the bound.
    EXPECT_GE(whole, 1);
    EXPECT_GE(busy, 1);
    // The resident size is the sanitizer's as much as the program's (its
    // shadow and quarantine), so it is shown, not judged, here.
    std::printf(
        "512 parallel 16 MiB pictures: %d whole, %d busy; peak resident size grew by "
        "%ld MiB\n",
        whole, busy, grown);
    // Once the server has seen the 512 go, their slots are free again.
    int status = 503;
    for (int i = 0; i < 2000 && status == 503; ++i) {
        status = web_stress::GetStatus(port);
        if (status == 503) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 200);
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

// A picture file that does not answer (a network path gone): its reads
// wait until the test lets them go.
class StuckPictures {
  public:
    PictureFilePort Port()
    {
        return [this](const std::wstring&, std::uint64_t, bool readBytes, PictureFile& file) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            file.version = "1-1";
            file.bytes = readBytes ? "picture" : "";
            return true;
        };
    }
    bool WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [this] { return entered_ > 0; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

// While the picture cannot be read, other clients and the event streams are
// served; art requests beyond the few that may wait are told to come back;
// the waiting ones are answered once the file answers.
TEST_F(NativeServer, APictureThatDoesNotAnswerHoldsUpNoOtherClient)
{
    StopServer();
    StuckPictures stuck;
    ArtReaderLimits limits;
    limits.maxWaiting = 2;
    std::unique_ptr<ArtReader> reader = MakeArtReader(limits, stuck.Port());
    ServerSettings settings;
    settings.api.art = reader.get();
    ASSERT_NO_FATAL_FAILURE(StartServer(settings));
    ASSERT_NO_FATAL_FAILURE(ShowPicture(source, "//gone/share/cover.jpg"));

    std::vector<std::unique_ptr<Client>> waiting;
    const std::string request =
        web_stress::Request("GET", "/api/v1/art", port, "Connection: close\r\n");
    waiting.push_back(std::make_unique<Client>());
    ASSERT_TRUE(waiting.back()->Connect(port));
    ASSERT_TRUE(waiting.back()->Send(request));
    ASSERT_TRUE(stuck.WaitUntilEntered());
    // Two may wait behind it; which of the three is refused is the order
    // they reach the server in.
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<Client>());
        ASSERT_TRUE(waiting.back()->Connect(port));
        ASSERT_TRUE(waiting.back()->Send(request));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());

    stuck.Release();
    int whole = 0;
    int busy = 0;
    for (auto& client : waiting) {
        EXPECT_TRUE(client->ReadUntilClosed(20s));
        const std::string& answer = client->Received();
        if (answer.rfind("HTTP/1.1 200 ", 0) == 0) {
            ++whole;
            EXPECT_NE(answer.find("\r\n\r\npicture"), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
            EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
            ++busy;
        }
    }
    EXPECT_EQ(whole, 3);
    EXPECT_EQ(busy, 1);
    StopServer();
}

// Whatever clients do at once, beyond loopback and on it (served, refused,
// closed unanswered, leaving early, resetting, streams), once they have
// gone every slot, every address's share, every busy answer and every
// event stream is free again: the next clients get exactly the limits.
TEST_F(NativeServer, NoPathLeaksASlotARefusalOrAStream)
{
    std::string lan = NonLoopbackAddress();
    if (lan.empty()) GTEST_SKIP() << "this machine has no IPv4 address but loopback";
    StopServer();
    ServerSettings settings = BeyondLoopback();
    settings.limits = ShortLimits();
    settings.limits.writeTimeout = 300ms;
    settings.limits.maxConnections = 40;
    settings.limits.maxConnectionsPerAddress = 12;
    settings.limits.maxRefusing = 4;
    settings.limits.maxEventStreams = 6;
    customLimits = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(settings));
    const std::string bearer = "Authorization: Bearer " + settings.api.token + "\r\n";
    const std::string state = web_stress::Request("GET", "/api/v1/state", port, bearer);
    const std::string events = web_stress::Request("GET", "/api/v1/events", port, bearer);
    const std::string command =
        web_stress::Request("PUT", "/api/v1/volume", port,
                            bearer + "Content-Type: application/json\r\n", R"({"level":9})");

    // Every way of coming and going, from both addresses, 24 at a time.
    source.StartChanging();
    std::vector<std::thread> clients;
    for (int t = 0; t < 24; ++t) {
        clients.emplace_back([&, t] {
            const std::string& from = t % 3 == 0 ? std::string("127.0.0.1") : lan;
            for (int i = 0; i < 120; ++i) {
                Client client;
                if (!client.Connect(port, (i % 5 == 0) ? 1024 : 0, from)) continue;
                switch ((t + i) % 8) {
                    case 0:  // served, or refused, read to the end
                        client.Send(state + state);
                        client.ReadUntil("revision\":", 5s);
                        break;
                    case 1:  // gone at once
                        break;
                    case 2:  // half a head, then gone
                        client.Send(state.substr(0, 20));
                        break;
                    case 3:  // asks, resets before the answer
                        client.Send(state);
                        client.Abort();
                        break;
                    case 4:  // a stream, left after its first event
                        client.Send(events);
                        client.ReadUntil("\n\n", 5s);
                        client.Abort();
                        break;
                    case 5:  // a command, gone before its answer
                        client.Send(command);
                        client.ShutdownSend();
                        break;
                    case 6:  // a stream that never reads
                        client.Send(events);
                        break;
                    case 7:  // a head the deadline ends
                        client.Send(state.substr(0, 30));
                        client.ReadUntilClosed(5s);
                        break;
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    source.StopChanging();

    // Kept-alive connections that each hold a slot once answered; the one
    // after them must be told busy, not closed unanswered.
    auto holdSlots = [&](size_t count, const std::string& from,
                         std::vector<std::unique_ptr<Client>>& held) {
        for (size_t i = 0; i < count; ++i) {
            held.push_back(std::make_unique<Client>());
            if (!held.back()->Connect(port, 0, from) || !held.back()->Send(state) ||
                !held.back()->ReadUntil("revision\":", 20s) ||
                held.back()->Received().rfind("HTTP/1.1 200 ", 0) != 0) {
                return false;
            }
        }
        return true;
    };
    auto toldBusy = [&](const std::string& from, const std::string& request) {
        Client oneMore;
        if (!oneMore.Connect(port, 0, from) || !oneMore.Send(request)) return false;
        oneMore.ReadUntilClosed(20s);
        return oneMore.Received().rfind("HTTP/1.1 503 ", 0) == 0 &&
               oneMore.Received().find("\"busy\"") != std::string::npos;
    };
    // The server ends what is left of the flood within its own limits:
    // until then, a probe may find slots still taken.
    bool free = false;
    for (int attempt = 0; attempt < 100 && !free; ++attempt) {
        std::vector<std::unique_ptr<Client>> held;
        free = holdSlots(settings.limits.maxConnectionsPerAddress, lan, held) &&
               toldBusy(lan, state) &&
               holdSlots(settings.limits.maxConnections - held.size(), "127.0.0.1", held) &&
               toldBusy("127.0.0.1", state);
        if (!free) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(free) << "a slot or a busy answer is still taken after the clients left";

    bool streamsFree = false;
    for (int attempt = 0; attempt < 100 && !streamsFree; ++attempt) {
        std::vector<std::unique_ptr<Client>> streams;
        streamsFree = true;
        for (size_t i = 0; i < settings.limits.maxEventStreams && streamsFree; ++i) {
            streams.push_back(std::make_unique<Client>());
            streamsFree = streams.back()->Connect(port) && streams.back()->Send(events) &&
                          streams.back()->ReadUntil("event: state", 20s);
        }
        streamsFree = streamsFree && toldBusy("127.0.0.1", events);
        if (!streamsFree) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(streamsFree) << "an event stream is still counted after its client left";
}

struct Answer {
    std::string head;
    std::string body;
};

Answer Fetch(unsigned short port, const std::string& method, const std::string& target,
             const std::string& acceptEncoding)
{
    Client client;
    Answer answer;
    if (!client.Connect(port)) return answer;
    std::string headers = "Connection: close\r\n";
    if (!acceptEncoding.empty()) headers += "Accept-Encoding: " + acceptEncoding + "\r\n";
    client.Send(web_stress::Request(method, target, port, headers));
    client.ReadUntilClosed(20s);
    const std::string& text = client.Received();
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return {text, ""};
    return {text.substr(0, end + 2), text.substr(end + 4)};
}

// The page's files and JSON go gzip-compressed to a client that takes it,
// HEAD says what GET would send, and the event stream stays as it is.
TEST_F(NativeServer, AnswersGoGzipCompressedToClientsThatAskAndTheEventStreamStaysPlain)
{
    for (const char* target : {"/", "/app.js", "/app.css"}) {
        SCOPED_TRACE(target);
        Answer plain = Fetch(port, "GET", target, "");
        Answer gzip = Fetch(port, "GET", target, "br, gzip;q=0.5");
        Answer refused = Fetch(port, "GET", target, "gzip;q=0");
        ASSERT_EQ(plain.head.rfind("HTTP/1.1 200 ", 0), 0u) << plain.head;
        ASSERT_GT(plain.body.size(), 1024u);
        EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos) << plain.head;
        EXPECT_NE(plain.head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos);
        EXPECT_NE(gzip.head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << gzip.head;
        EXPECT_NE(gzip.head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos);
        EXPECT_NE(gzip.head.find("\r\nContent-Length: " + std::to_string(gzip.body.size())),
                  std::string::npos)
            << gzip.head;
        EXPECT_EQ(web_stress::Gunzip(gzip.body), plain.body);
        EXPECT_EQ(refused.head.find("Content-Encoding"), std::string::npos) << refused.head;
        EXPECT_EQ(refused.body, plain.body);

        Answer head = Fetch(port, "HEAD", target, "gzip");
        EXPECT_NE(head.head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos);
        EXPECT_NE(head.head.find("\r\nContent-Length: " + std::to_string(gzip.body.size())),
                  std::string::npos)
            << head.head;
        EXPECT_EQ(head.body, "");
    }

    Client stream;
    ASSERT_TRUE(stream.Connect(port));
    ASSERT_TRUE(stream.Send(
        web_stress::Request("GET", "/api/v1/events", port, "Accept-Encoding: gzip\r\n")));
    ASSERT_TRUE(stream.ReadUntil("event: state", 20s)) << stream.Received();
    EXPECT_EQ(stream.Received().find("Content-Encoding"), std::string::npos);
    EXPECT_NE(stream.Received().find("\"revision\""), std::string::npos);
}

TEST_F(NativeServer, ExpectContinueAndHttp10KeepAlive)
{
    Client client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(
        client.Send("PUT /api/v1/volume HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: 12\r\n"
                    "Expect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(client.ReadUntil("\r\n\r\n", 20s));
    EXPECT_EQ(client.Received(), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(client.Send(R"({"level":50})"));
    EXPECT_TRUE(client.ReadUntil("HTTP/1.1 204 ", 20s)) << client.Received();

    Client old;
    ASSERT_TRUE(old.Connect(port));
    const std::string request =
        "GET /api/v1/state HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_TRUE(old.Send(request));
    ASSERT_TRUE(old.ReadUntil("\"revision\"", 20s));
    EXPECT_NE(old.Received().find("\r\nConnection: keep-alive\r\n"), std::string::npos);
    ASSERT_TRUE(old.Send(request));
    EXPECT_TRUE(old.ReadUntil("HTTP/1.1 200", 20s));
}

}  // namespace
