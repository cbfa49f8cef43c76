// How a phone gets its link: the addresses chosen from the machine's
// interfaces, the links and messages made of them, and the pairing API's
// rules (this machine only; only the pairing page's own origin may switch
// phones on). The handler is called directly, with a pairing control that
// records what it was asked.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testkit/child_process.h"
#include "tools/web/api/api.h"
#include "tools/web/service/network_addresses.h"
#include "tools/web/api/pairing.h"
#include "tools/web/service/web_service.h"

using namespace zentrel::web;

namespace {

// Feeds made-up interface lists to ChoosePhoneAddresses, so the result does not depend on the
// network of the machine that runs the test.
TEST(PhoneAddresses, ComeFromInterfacesThatAreUpNotLoopbackIPv4First)
{
    struct Case {
        const char* what;
        std::vector<NetworkInterface> interfaces;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a LAN address beside loopback",
         {{"Loopback", true, true, false, {"127.0.0.1", "::1"}},
          {"Ethernet", true, false, false, {"fe80::1%4", "fd00::2", "192.168.1.20"}}},
         {"192.168.1.20", "fd00::2"}},
        {"only loopback: nothing", {{"Loopback", true, true, false, {"127.0.0.1", "::1"}}}, {}},
        {"an interface that is down, a tunnel, link-local addresses",
         {{"Wi-Fi", false, false, false, {"192.168.1.30"}},
          {"Teredo", true, false, true, {"2001:0:1::5"}},
          {"Ethernet", true, false, false, {"169.254.10.2", "fe80::2"}}},
         {}},
        {"IPv4 of every interface before any IPv6, in the interfaces' order, once each",
         {{"Ethernet", true, false, false, {"2001:db8::7", "10.0.0.5"}},
          {"Wi-Fi", true, false, false, {"192.168.1.20", "10.0.0.5", "2001:db8::8"}}},
         {"10.0.0.5", "192.168.1.20", "2001:db8::7", "2001:db8::8"}},
        {"a loopback address on an ordinary interface, and text that is no address",
         {{"Odd", true, false, false, {"127.0.0.2", "0.0.0.0", "not an address", "172.16.0.1"}}},
         {"172.16.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing vectors checks the order as well as the members, so an IPv6 address placed
        // before an IPv4 one fails here.
        EXPECT_EQ(ChoosePhoneAddresses(c.interfaces), c.expected);
    }
}

// Varies the listening address, the port, the token, whether phones can be switched from here, and
// the interfaces, and checks the links or the message that takes their place.
TEST(PhoneLinks, CarryTheTokenForEachAddressOrSayWhyThereIsNone)
{
    const std::vector<NetworkInterface> lan = {
        {"Loopback", true, true, false, {"127.0.0.1", "::1"}},
        {"Ethernet", true, false, false, {"192.168.1.20", "fd00::2"}}};
    const std::vector<NetworkInterface> none = {{"Loopback", true, true, false, {"127.0.0.1"}}};
    auto options = [](const std::string& address, bool loopback) {
        Options result;
        result.address = address;
        result.loopback = loopback;
        return result;
    };

    PairingStatus every = PhoneLinks(options("0.0.0.0", false), 8642, "t0ken", true, lan);
    EXPECT_TRUE(every.phonesOn);
    EXPECT_EQ(every.phoneLinks, std::vector<std::string>{"http://192.168.1.20:8642/?token=t0ken"});
    EXPECT_EQ(every.addresses, std::vector<std::string>{"192.168.1.20"});
    EXPECT_FALSE(every.message);

    // The mirror case: "::" gives the IPv6 address alone. It stands in brackets in the link, as
    // its own colons would otherwise run into the one before the port.
    PairingStatus v6 = PhoneLinks(options("::", false), 8642, "t0ken", false, lan);
    EXPECT_EQ(v6.phoneLinks, std::vector<std::string>{"http://[fd00::2]:8642/?token=t0ken"});

    // A specific listening address is linked as given: the interface list passed here holds
    // nothing but loopback, and the link still comes out.
    PairingStatus one = PhoneLinks(options("192.168.1.20", false), 9000, "t0ken", false, none);
    EXPECT_EQ(one.phoneLinks, std::vector<std::string>{"http://192.168.1.20:9000/?token=t0ken"});

    // Phones are on although there is no link: phonesOn follows from the listening address, not
    // from whether an address was found for the link.
    PairingStatus lonely = PhoneLinks(options("0.0.0.0", false), 8642, "t0ken", true, none);
    EXPECT_TRUE(lonely.phonesOn);
    EXPECT_TRUE(lonely.phoneLinks.empty());
    // The message is an optional that the next line dereferences, so the test has to stop here if
    // it is empty.
    ASSERT_TRUE(lonely.message);
    EXPECT_NE(lonely.message->find("No network address was found"), std::string::npos);

    // Bound to loopback, the program cannot be reached by a phone, so the LAN address in the list
    // must not turn into a link.
    PairingStatus off = PhoneLinks(options("127.0.0.1", true), 8642, "", true, lan);
    EXPECT_FALSE(off.phonesOn);
    EXPECT_TRUE(off.phoneLinks.empty());
    ASSERT_TRUE(off.message);
    EXPECT_NE(off.message->find("Phones are off"), std::string::npos);

    // With switching unavailable, the message has to name the option to start with instead, and it
    // repeats the port in use, 8642.
    PairingStatus console = PhoneLinks(options("127.0.0.1", true), 8642, "", false, lan);
    EXPECT_FALSE(console.canSwitch);
    ASSERT_TRUE(console.message);
    EXPECT_NE(console.message->find("--listen 0.0.0.0:8642"), std::string::npos);
}

// Stands in for the real control behind the handler. Its status is fixed and does not follow the
// requests; canSwitch is both reported in the status and returned by RequestPhones, so setting it
// to false plays a program that cannot switch.
class RecordingPairing : public PairingControl {
  public:
    PairingStatus Pairing() const override
    {
        PairingStatus status;
        status.phonesOn = true;
        status.addresses = {"192.168.1.20"};
        status.phoneLinks = {"http://192.168.1.20:8642/?token=t0ken"};
        status.canSwitch = canSwitch;
        return status;
    }
    bool RequestPhones(bool on) override
    {
        // Recorded before the answer is given, so a refused request is counted too.
        requests.push_back(on);
        return canSwitch;
    }

    bool canSwitch = true;
    std::vector<bool> requests;
};

// One request and the answer expected for it. The tests that call the handler outside the table
// leave status at 0 and check the response themselves.
struct PairingCall {
    const char* what;
    const char* method;
    const char* target;
    bool fromLoopback;
    std::vector<std::pair<std::string, std::string>> headers;  // beside Host
    const char* body;
    // In the table, 0 marks the pairing page, for which both 200 and 404 pass.
    int status;
    const char* code;  // the error's code; "" for none
};

// Builds the request and the settings and hands them straight to HandleRequest, with no socket in
// between, so fromLoopback is whatever the case says. A null control means a program without
// pairing.
Outcome Call(const PairingCall& call, PairingControl* control, bool tokenRequired)
{
    HttpRequest request;
    request.method = call.method;
    request.target = call.target;
    request.fromLoopback = call.fromLoopback;
    request.headers = call.headers;
    request.headers.emplace_back("host", "127.0.0.1:8642");
    request.body = call.body;
    ApiSettings settings;
    settings.tokenRequired = tokenRequired;
    settings.token = "t0ken";
    // This origin is allowed for the API in general; the table shows that the pairing routes
    // refuse it all the same.
    settings.allowedOrigins = {"http://dash.lan:8080"};
    settings.pairing = control;
    StateSnapshot snapshot;
    snapshot.json = "{}";
    return HandleRequest(request, settings, snapshot);
}

// Gives "not-found" for {"error":{"code":"not-found"}}. A body that is empty, is not JSON or has
// no error gives "", which is what the table expects of a success.
std::string ErrorCode(const HttpResponse& response)
{
    nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_object() || !body.contains("error")) return "";
    return body["error"].value("code", "");
}

// The network gets 404, as if the routes did not exist, while a wrong origin on this machine gets
// 403. A missing origin is accepted for reading the status but refused for the switch, and a
// cross-site Sec-Fetch-Site outweighs an origin that matches.
TEST(PairingApi, AnswersThisMachineOnlyAndSwitchesOnlyFromItsOwnOrigin)
{
    // Must stay equal to the host that Call sends, or the rows that expect 200 or 204 with this
    // origin would get 403.
    const std::string own = "http://127.0.0.1:8642";
    const std::string json = "application/json";
    const PairingCall calls[] = {
        {"the status, from this machine, without the token",
         "GET",
         "/api/v1/pairing",
         true,
         {},
         "",
         200,
         ""},
        {"the status from the network", "GET", "/api/v1/pairing", false, {}, "", 404, "not-found"},
        {"the status read by a page of another site",
         "GET",
         "/api/v1/pairing",
         true,
         {{"origin", "http://evil.example"}, {"sec-fetch-site", "cross-site"}},
         "",
         403,
         "origin-not-allowed"},
        {"the status read by an origin the user listed for the API",
         "GET",
         "/api/v1/pairing",
         true,
         {{"origin", "http://dash.lan:8080"}},
         "",
         403,
         "origin-not-allowed"},
        {"the status read by the page itself",
         "GET",
         "/api/v1/pairing",
         true,
         {{"origin", own}, {"sec-fetch-site", "same-origin"}},
         "",
         200,
         ""},
        {"the status written to",
         "PUT",
         "/api/v1/pairing",
         true,
         {},
         "",
         405,
         "method-not-allowed"},
        {"the page from this machine", "GET", "/pair", true, {}, "", 0, ""},
        {"the page from the network", "GET", "/pair", false, {}, "", 404, "not-found"},
        {"the page's file by its name, from the network",
         "GET",
         "/pair.html",
         false,
         {},
         "",
         404,
         "not-found"},
        {"phones on, from the page",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}, {"sec-fetch-site", "same-origin"}, {"content-type", json}},
         R"({"on": true})",
         204,
         ""},
        {"phones off, from the page (an older browser: no Sec-Fetch-Site)",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}, {"content-type", json}},
         R"({"on": false})",
         204,
         ""},
        {"phones on, from the network",
         "POST",
         "/api/v1/pairing/phones",
         false,
         {{"origin", own}, {"content-type", json}},
         R"({"on": true})",
         404,
         "not-found"},
        {"phones on, from a page of another site",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", "http://evil.example"}, {"content-type", json}},
         R"({"on": true})",
         403,
         "origin-not-allowed"},
        {"phones on, from another site that claims our origin",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}, {"sec-fetch-site", "cross-site"}, {"content-type", json}},
         R"({"on": true})",
         403,
         "origin-not-allowed"},
        {"phones on, from another port of this machine",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", "http://127.0.0.1:9999"},
          {"sec-fetch-site", "same-site"},
          {"content-type", json}},
         R"({"on": true})",
         403,
         "origin-not-allowed"},
        {"phones on, with no origin at all (a form of another page)",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"content-type", json}},
         R"({"on": true})",
         403,
         "origin-not-allowed"},
        {"phones on as a form's text",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}, {"content-type", "text/plain"}},
         R"({"on": true})",
         415,
         "not-json"},
        {"a body that is not a switch",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}, {"content-type", json}},
         R"({"on": "yes"})",
         400,
         "bad-request"},
        {"a body with more than the switch",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}, {"content-type", json}},
         R"({"on": true, "port": 1})",
         400,
         "bad-request"},
        {"the switch given twice",
         "POST",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}, {"content-type", json}},
         R"({"on": false, "on": true})",
         400,
         "bad-request"},
        {"the switch read",
         "GET",
         "/api/v1/pairing/phones",
         true,
         {{"origin", own}},
         "",
         405,
         "method-not-allowed"},
    };
    // The whole table runs with and without a required token and expects the same answers. No row
    // sends the token, so none of these routes may ask for it.
    for (bool tokenRequired : {false, true}) {
        for (const PairingCall& call : calls) {
            SCOPED_TRACE(std::string(call.what) + (tokenRequired ? ", phones on" : ", phones off"));
            // A new recorder for each call, so that the count of requests below belongs to this
            // call alone.
            RecordingPairing pairing;
            Outcome outcome = Call(call, &pairing, tokenRequired);
            EXPECT_EQ(outcome.action, Action::Respond);
            const HttpResponse& response = outcome.response;
            // rfind from position 0 matches at the start only: "/pair" and "/pair.html" are the
            // page, "/api/v1/pairing" is not.
            bool isPage = std::string(call.target).rfind("/pair", 0) == 0 &&
                          std::string(call.target).find("/api/") == std::string::npos;
            if (call.status == 0) {
                // The page exists once page/pair.html does; it then is HTML.
                EXPECT_TRUE(response.status == 200 || response.status == 404) << response.status;
            } else {
                EXPECT_EQ(response.status, call.status) << response.body;
                EXPECT_EQ(ErrorCode(response), call.code) << response.body;
            }
            if (!isPage) {
                // A 204 goes with exactly one request to the control; a refused call must not have
                // reached it, whatever status it got.
                bool switched = call.status == 204;
                EXPECT_EQ(pairing.requests.size(), switched ? 1u : 0u);
            }
            // Whatever the answer: no other origin may read it.
            bool crossOriginAllowed = false;
            for (const auto& header : response.headers) {
                crossOriginAllowed =
                    crossOriginAllowed || header.first == "Access-Control-Allow-Origin";
            }
            EXPECT_FALSE(crossOriginAllowed);
            // Here only the status rows answer 200, and the body must carry the values of
            // RecordingPairing. This parse throws on malformed JSON, which fails the test.
            if (response.status == 200 && !isPage) {
                nlohmann::json body = nlohmann::json::parse(response.body);
                EXPECT_EQ(body["phoneLinks"][0], "http://192.168.1.20:8642/?token=t0ken");
                EXPECT_EQ(body["addresses"][0], "192.168.1.20");
                EXPECT_EQ(body["phonesOn"], true);
                EXPECT_EQ(body["canSwitch"], true);
                EXPECT_TRUE(body["message"].is_null());
            }
        }
    }
}

// The switch request is valid in origin, content type and body, so the refusal can come only from
// the control.
TEST(PairingApi, AFormThatCannotSwitchAnswers409AndNoPairingAtAllIs404)
{
    RecordingPairing fixed;
    // RequestPhones now returns false, which the handler has to turn into 409 rather than 204.
    fixed.canSwitch = false;
    PairingCall on = {"",
                      "POST",
                      "/api/v1/pairing/phones",
                      true,
                      {{"origin", "http://127.0.0.1:8642"}, {"content-type", "application/json"}},
                      R"({"on": true})",
                      0,
                      ""};
    Outcome refused = Call(on, &fixed, false);
    EXPECT_EQ(refused.response.status, 409);
    EXPECT_EQ(ErrorCode(refused.response), "cannot-switch");

    PairingCall status = {"", "GET", "/api/v1/pairing", true, {}, "", 0, ""};
    // The same status request gets 200 in the table; the null control alone makes it 404.
    EXPECT_EQ(Call(status, nullptr, false).response.status, 404);
    // Beside the pairing routes the API is unchanged: the token still counts.
    PairingCall state = {"", "GET", "/api/v1/state", true, {}, "", 0, ""};
    // Coming from this machine does not replace the token here: the request carries none, the
    // settings require one, and the answer is 401.
    EXPECT_EQ(Call(state, &fixed, true).response.status, 401);
}

// This machine owns the address: a socket can be bound to it.
bool IsAddressOfThisMachine(const std::string& address)
{
    // Winsock must have been started by the caller. AI_NUMERICHOST keeps getaddrinfo from looking
    // up names, so text that is no address fails at once and counts as not owned.
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Service "0" means port 0: the system picks a free port, so the bind cannot fail because a
    // fixed one is taken.
    if (getaddrinfo(address.c_str(), "0", &hints, &found) != 0) return false;
    // The family comes from the parsed address, so the same code serves IPv4 and IPv6. A datagram
    // socket needs no listening or peer; a bind to an address that no local interface has fails.
    SOCKET probe = socket(found->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    bool bound = probe != INVALID_SOCKET &&
                 bind(probe, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    if (probe != INVALID_SOCKET) closesocket(probe);
    // The list belongs to this function and is freed after bind has used the address in it.
    freeaddrinfo(found);
    return bound;
}

// Runs the real program on this machine's own interfaces, so the test cannot know the addresses
// beforehand; it checks what holds for any of them.
TEST(ZentrelWebPhoneLink, NamesTheMachinesNetworkAddressesNeverLoopback)
{
    WSADATA data;
    // For the sockets of IsAddressOfThisMachine in this process; paired with WSACleanup at the
    // end.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::string tokenFile = std::string(folder) + "zentrel-phone-link-token.txt";
    // Removes what an earlier run may have left, so the program starts without a token file.
    DeleteFileA(tokenFile.c_str());

    BackgroundProcess web;
    ASSERT_TRUE(web.Start("zentrel-web.exe",
                          "--listen 0.0.0.0:0 --token-file " + QuoteArgument(tokenFile)));
    // The phone links, or the line that says there is none, come right
    // after the listening line; all of them are in the pipe once it ends.
    DWORD until = GetTickCount() + 20000;
    // Running out of time is no failure by itself: the output is then searched as it is, and the
    // check for links or the message decides.
    while (GetTickCount() < until) {
        web.ReadOutput();
        const std::string& sofar = web.Output();
        if (sofar.find("phone link: ") != std::string::npos ||
            sofar.find("No network address was found") != std::string::npos) {
            break;
        }
        Sleep(50);
    }
    // The loop ends at the first link it sees and more may follow, so the output is read once more
    // after the stop.
    web.Stop();
    web.ReadOutput();
    std::string output = web.Output();
    DeleteFileA(tokenFile.c_str());

    std::vector<std::string> addresses;
    for (size_t at = output.find("phone link: http://"); at != std::string::npos;
         at = output.find("phone link: http://", at + 1)) {
        size_t start = at + 19;
        size_t end = output.find_first_of("\n", start);
        std::string link = output.substr(start, end - start);
        std::string host = link.substr(0, link.rfind(':'));
        // Takes the brackets off an IPv6 host, as getaddrinfo wants the bare address: "[fd00::2]"
        // has 9 characters, and the 7 from index 1 are "fd00::2".
        if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
        addresses.push_back(host);
    }
    // A machine without a network passes too, provided the program said so; the loop below then
    // has nothing to check.
    if (addresses.empty()) {
        EXPECT_NE(output.find("No network address was found"), std::string::npos) << output;
    }
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_NE(address.rfind("127.", 0), 0u) << output;
        EXPECT_NE(address, "::1");
        EXPECT_TRUE(IsAddressOfThisMachine(address)) << output;
    }
    WSACleanup();
}

}  // namespace
