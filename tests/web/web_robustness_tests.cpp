// zentrel-web stays up whatever its clients do: clients that leave early,
// slow clients, smuggled bodies, and the smaller HTTP manners (Expect,
// HTTP/1.0 keep-alive, who may embed a picture). The scenarios are the
// ones the sanitizer builds run at full size (tests/web_native); here they
// run shorter against the real program. No time is measured: after each,
// the program is alive and every later request is answered.
#include <windows.h>

#include <gtest/gtest.h>

#include "web/web_fixture.h"
#include "testkit/web_stress.h"

using nlohmann::json;
using namespace std::chrono_literals;
using web_stress::Client;
using web_stress::Leave;

namespace {

class zentrelWebStaysUp : public WebTest {
  protected:
    void SetUp() override
    {
        WebTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
        ASSERT_NO_FATAL_FAILURE(StartWeb());
    }

    // The program runs, and the next requests are all answered.
    void ExpectAliveAndAnswering()
    {
        EXPECT_FALSE(web.WaitForExit(0)) << web.Output();
        for (int i = 0; i < 20; ++i) {
            std::string received;
            ASSERT_EQ(web_stress::GetStatus(port, "/api/v1/state", &received), 200)
                << "request " << i << ": " << received;
        }
        EventStreamReader reader;
        EXPECT_TRUE(reader.Open(port));
        EXPECT_TRUE(reader.Next(10000));
    }
};

bool ChangeVolume(unsigned short port)
{
    static int level = 0;
    level = (level + 7) % 200;
    return PutJson(port, "/api/v1/volume", "{\"level\":" + std::to_string(level) + "}").received;
}

TEST_F(zentrelWebStaysUp, EventStreamsThatLeaveAtOnceAfterTheHeadOrAfterAnEvent)
{
    for (Leave how : {Leave::AtOnce, Leave::HalfClosed, Leave::AfterHeaders, Leave::AfterAnEvent}) {
        SCOPED_TRACE(static_cast<int>(how));
        web_stress::StreamsLeaving(port, 90, 30, how);
        ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
    }
}

TEST_F(zentrelWebStaysUp, EventStreamsThatLeaveInTheMiddleOfAWriteAsTheStateChanges)
{
    web_stress::StreamsLeavingMidWrite(port, 10, ChangeVolume);
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

TEST_F(zentrelWebStaysUp, ConnectionsDroppedAndPipelinedClientsGoneMidAnswer)
{
    web_stress::ConnectionsDropped(port, 1000, 100);
    web_stress::PipelinedThenGone(port, 100);
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

TEST_F(zentrelWebStaysUp, TwoHundredClientsDrippingBytesDoNotLockOthersOut)
{
    std::vector<int> statuses = web_stress::StatusesWhileDripping(port, 200, 10);
    EXPECT_EQ(statuses, std::vector<int>(10, 200));
    ASSERT_NO_FATAL_FAILURE(ExpectAliveAndAnswering());
}

// A body whose framing the server cannot know is never read as the next
// request: 400, and the connection ends.
TEST_F(zentrelWebStaysUp, ATransferEncodingOtherThanChunkedGets400AndTheConnectionEnds)
{
    const std::string smuggled = web_stress::Request("POST", "/api/v1/next", port);
    for (const char* coding : {"gzip", "chunked, gzip", "identity", "gzip, chunked"}) {
        SCOPED_TRACE(coding);
        std::string body =
            coding == std::string("gzip, chunked")
                ? std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n"
                : smuggled;
        Client client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(
            web_stress::Request("PUT", "/api/v1/volume", port,
                                "Content-Type: application/json\r\nTransfer-Encoding: " +
                                    std::string(coding) + "\r\n") +
            body));
        EXPECT_TRUE(client.ReadUntilClosed(20s));
        const std::string& answer = client.Received();
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
    EXPECT_EQ(PlayerActions(), std::vector<std::string>());
    EXPECT_EQ(Get(port, "/api/v1/state").status, 200);
}

TEST_F(zentrelWebStaysUp, ExpectContinueIsAnsweredBeforeTheBody)
{
    Client client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(
        client.Send("PUT /api/v1/volume HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: 12\r\n"
                    "Expect: 100-continue\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(client.ReadUntil("\r\n\r\n", 20s)) << client.Received();
    EXPECT_EQ(client.Received().rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << client.Received();
    ASSERT_TRUE(client.Send(R"({"level":50})"));
    client.ReadUntilClosed(20s);
    EXPECT_NE(client.Received().find("HTTP/1.1 204 "), std::string::npos) << client.Received();
    EXPECT_EQ(PlayerActions(), std::vector<std::string>({"sent request 122(50)"}));

    // An expectation the server cannot meet is refused, the body unread.
    Client other;
    ASSERT_TRUE(other.Connect(port));
    ASSERT_TRUE(
        other.Send("PUT /api/v1/volume HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/json\r\nContent-Length: 12\r\n"
                   "Expect: 200-ok\r\n\r\n"));
    other.ReadUntilClosed(20s);
    EXPECT_EQ(other.Received().rfind("HTTP/1.1 417 ", 0), 0u) << other.Received();
}

TEST_F(zentrelWebStaysUp, AnHttp10KeepAliveAnswerSaysSoAndTheConnectionServesAgain)
{
    Client client;
    ASSERT_TRUE(client.Connect(port));
    const std::string request =
        "GET /api/v1/state HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(client.ReadUntil("\"revision\"", 20s)) << client.Received();
    EXPECT_NE(client.Received().find("\r\nConnection: keep-alive\r\n"), std::string::npos)
        << client.Received();
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(client.ReadUntil("HTTP/1.1 200", 20s));
}

// The real program sends the page's files gzip-compressed to a client that
// asks, and the same bytes once decoded.
TEST_F(zentrelWebStaysUp, ThePageGoesGzipCompressedToAClientThatAsks)
{
    auto fetch = [this](const std::string& extra) {
        Client client;
        EXPECT_TRUE(client.Connect(port));
        client.Send(web_stress::Request("GET", "/app.js", port, "Connection: close\r\n" + extra));
        client.ReadUntilClosed(20s);
        return client.Received();
    };
    std::string plain = fetch("");
    std::string gzip = fetch("Accept-Encoding: gzip, deflate\r\n");
    size_t plainEnd = plain.find("\r\n\r\n"), gzipEnd = gzip.find("\r\n\r\n");
    ASSERT_NE(plainEnd, std::string::npos) << plain;
    ASSERT_NE(gzipEnd, std::string::npos) << gzip;
    EXPECT_NE(gzip.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << gzip;
    EXPECT_NE(gzip.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos);
    EXPECT_EQ(web_stress::Gunzip(gzip.substr(gzipEnd + 4)), plain.substr(plainEnd + 4));
    EXPECT_LT(gzip.size(), plain.size());
}

// A page of another site may not embed the picture (or any answer) with
// <img> or <script>; the page's own requests are same-origin.
TEST_F(zentrelWebStaysUp, AnswersMayBeEmbeddedByTheirOwnOriginOnly)
{
    for (const char* target : {"/api/v1/art", "/api/v1/state", "/", "/api/v1/nothing"}) {
        SCOPED_TRACE(target);
        HttpReply reply = Get(port, target);
        ASSERT_TRUE(reply.received);
        EXPECT_EQ(reply.Header("cross-origin-resource-policy"), "same-origin");
    }
}

}  // namespace
