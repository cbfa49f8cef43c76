// gzip answers: which clients get them, that the bytes are gzip that any
// decoder reads back, and that each form keeps its own tag. The server's
// side (which answers go compressed, HEAD, the event stream) is in
// server_tests.cpp.
#include <gtest/gtest.h>

#include <string>

#include "tools/web/http/compression.h"
#include "testkit/web_stress.h"

using namespace zentrel::web;
using web_stress::Gunzip;

namespace {

std::string Header(const HttpResponse& response, const std::string& name)
{
    for (const auto& header : response.headers) {
        if (header.first == name) return header.second;
    }
    return "(none)";
}

std::string Playlist(int titles)
{
    std::string json = "{\"entries\":[";
    for (int i = 0; i < titles; ++i) {
        json += (i ? "," : "") + std::string("{\"index\":") + std::to_string(i) +
                ",\"title\":\"Artist " + std::to_string(i % 37) + " - Title " + std::to_string(i) +
                "\"}";
    }
    return json + "]}";
}

TEST(Compression, AcceptEncodingWithItsQValues)
{
    const struct {
        const char* header;  // nullptr: none sent
        bool gzip;
    } kCases[] = {
        {nullptr, false},
        {"", false},
        {"gzip", true},
        {"GZip", true},
        {"x-gzip", true},
        {"gzip, deflate, br", true},
        {"br;q=1.0, gzip;q=0.8", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;q=0.001", true},
        {"*", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false},  // the named coding wins over "*"
        {"*;q=0, gzip", true},
        {"identity", false},
        {"deflate, br", false},
        {"gzip;q=high", false},  // a q-value that is none is no consent
        {"gzip;q=1.5", false},
        {" , gzip ,", true},
    };
    for (const auto& c : kCases) {
        std::string header = c.header ? c.header : "";
        SCOPED_TRACE(c.header ? c.header : "(none)");
        EXPECT_EQ(AcceptsGzip(c.header ? &header : nullptr), c.gzip);
    }
}

TEST(Compression, GzipIsReadBackWholeAndSmaller)
{
    for (const std::string& plain : {std::string(), std::string("x"), Playlist(1000)}) {
        std::optional<std::string> compressed = Gzip(plain);
        ASSERT_TRUE(compressed);
        ASSERT_GE(compressed->size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x1f);  // gzip's magic
        EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0x8b);
        EXPECT_EQ(Gunzip(*compressed), plain);
    }
    EXPECT_LT(Gzip(Playlist(1000))->size(), Playlist(1000).size() / 4);
}

TEST(Compression, WhichAnswersGoCompressedAndWhatTheyCarry)
{
    const std::string big = Playlist(100);
    ASSERT_GT(big.size(), 1024u);
    const struct {
        const char* type;
        std::string body;
        bool accepts;
        bool compressed;
        bool varies;
    } kCases[] = {
        {"application/json", big, true, true, true},
        {"application/json", big, false, false, true},
        {"text/javascript; charset=utf-8", big, true, true, true},
        {"text/html; charset=utf-8", big, true, true, true},
        {"image/svg+xml", big, true, true, true},
        {"application/manifest+json", big, true, true, true},
        {"application/json", std::string(1023, 'a'), true, false, true},  // too small to pay
        {"application/json", std::string(1024, 'a'), true, true, true},
        {"image/png", big, true, false, false},  // pictures are compressed already
        {"text/event-stream", big, true, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.body.size()) +
                     (c.accepts ? " gzip" : ""));
        HttpResponse response;
        response.Set("Content-Type", c.type);
        response.Set("ETag", "\"v7\"");
        response.body = c.body;
        EncodeForClient(response, c.accepts, 1024, nullptr);
        EXPECT_EQ(Header(response, "Content-Encoding"), c.compressed ? "gzip" : "(none)");
        EXPECT_EQ(Header(response, "ETag"), c.compressed ? "\"v7-gzip\"" : "\"v7\"");
        EXPECT_EQ(Header(response, "Vary"), c.varies ? "Accept-Encoding" : "(none)");
        EXPECT_EQ(c.compressed ? Gunzip(response.body) : response.body, c.body);
    }

    // A Vary of the handler's own is kept, and said once.
    HttpResponse listed;
    listed.Set("Content-Type", "application/json");
    listed.Set("Vary", "Origin");
    listed.body = big;
    EncodeForClient(listed, true, 1024, nullptr);
    EncodeForClient(listed, true, 1024, nullptr);
    EXPECT_EQ(Header(listed, "Vary"), "Origin, Accept-Encoding");
}

// A client that holds the gzip form asks with its tag; the handler, which
// knows only the plain tag, must see it, and the 304 must name the form
// the client holds.
TEST(Compression, EachFormKeepsItsOwnTag)
{
    EXPECT_EQ(GzipEntityTag("\"v7\""), "\"v7-gzip\"");
    EXPECT_EQ(GzipEntityTag("W/\"v7\""), "W/\"v7-gzip\"");
    EXPECT_EQ(GzipEntityTag("unquoted"), "unquoted");

    EXPECT_EQ(WithPlainEntityTags("\"v7-gzip\""), "\"v7-gzip\", \"v7\"");
    EXPECT_EQ(WithPlainEntityTags("W/\"v7-gzip\", \"v6\""), "W/\"v7-gzip\", \"v6\", W/\"v7\"");
    EXPECT_EQ(WithPlainEntityTags("\"v7\""), "\"v7\"");
    EXPECT_EQ(WithPlainEntityTags("*"), "*");
    EXPECT_EQ(WithPlainEntityTags("\"-gzip\""), "\"-gzip\", \"\"");

    const struct {
        const char* ifNoneMatch;
        bool accepts;
        const char* tag;
    } kCases[] = {
        {"\"v7-gzip\"", true, "\"v7-gzip\""},
        {"\"v7\"", true, "\"v7\""},
        {"\"v7-gzip\"", false, "\"v7\""},  // no longer takes gzip: the plain form
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ifNoneMatch);
        HttpResponse notModified;
        notModified.status = 304;
        notModified.Set("ETag", "\"v7\"");
        std::string match = c.ifNoneMatch;
        EncodeForClient(notModified, c.accepts, 1024, &match);
        EXPECT_EQ(Header(notModified, "ETag"), c.tag);
        EXPECT_TRUE(notModified.body.empty());
    }
}

}  // namespace
