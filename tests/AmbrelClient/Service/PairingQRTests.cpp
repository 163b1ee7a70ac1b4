/*
 * Exercises the link inside a pairing QR code: building it, reading it back, refusing bad ones,
 * and matching its server against a configured address. Round trips use values full of reserved
 * characters, and a Python script reads the same links as an independent check on the escaping.
 * Tables of literal links then fix which forms are accepted, without going through the encoder.
 */
#include "AmbrelClient/Service/PairingQR.hpp"

#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace PairingQRTests {

using namespace AmbrelClient;

namespace {

boost::urls::url address(std::string_view text)
{
    // parse_uri demands a scheme and yields a view into the text; the url made from it owns a
    // copy, so the result may outlive the argument. On a bad address value() throws.
    return boost::urls::url(boost::urls::parse_uri(text).value());
}

// Every value holds what a careless encoder would break.
PairingQR awkwardQR()
{
    // Unescaped, "&" would end an item, "%" would start an escape, and "+" would turn into a space
    // in readers that follow form rules. The server address also holds escapes of its own, such as
    // %20 and %25, which must survive a second round of escaping unchanged.
    return PairingQR{address("https://relay.example.com/base%20path/?a=b&c=d+e%25f&g=%C3%A9"), "mac & co = 1 + 2 % ü",
        "tok+en=&%/ é?#", "k€y +&=% "};
}

// Python's own reading of the link's query: {"name": [values...]}.
nlohmann::json pythonQuery(const std::string& link)
{
    // The link goes in on standard input, which keeps shell quoting and argument limits out of the
    // matter.
    Platform::ProcessRunRequest run;
    run.executable = "/usr/bin/python3";
    run.arguments = {TestSupport::fixturePath("service/parse_pairing_link.py").string()};
    run.standardInput = link;
    const Platform::ProcessRunResult result = Platform::runProcessToCompletion(std::move(run));
    EXPECT_TRUE(result.exit && result.exit->succeeded()) << result.standardError;
    return nlohmann::json::parse(result.standardOutput);
}

// The v item is left out so that each case can put its own version in front, or none.
constexpr std::string_view goodItems = "s=https://relay.example.com&m=mac-1&o=offer-1&k=key-1";

} // namespace

TEST(PairingQRLink, ReadsBackEqualWhateverTheValuesHold)
{
    const PairingQR plain{address("http://127.0.0.1:8790"), "mac-1", "", "key"};
    for (const PairingQR& qr : {awkwardQR(), plain}) {
        SCOPED_TRACE(qr.macDeviceId);
        const boost::urls::url link = qr.url();
        EXPECT_EQ(link.scheme(), "ambrel");
        EXPECT_EQ(link.encoded_host(), "pair");
        // fromURL returns an optional, so a link it refuses compares unequal here instead of
        // crashing the test.
        EXPECT_EQ(PairingQR::fromURL(link.buffer()), qr) << link.buffer();
    }
    const std::string link = awkwardQR().url().buffer();
    // The colon and slashes of the server address stay readable in the link, while its "+" has to
    // be escaped, as the next check shows.
    EXPECT_NE(link.find("s=https://relay.example.com/"), std::string::npos) << link;
    EXPECT_EQ(link.find('+'), std::string::npos) << link;
}

TEST(PairingQRLink, PythonReadsTheSameValues)
{
    const PairingQR qr = awkwardQR();
    // Each name maps to a list of values, so an item written twice or an extra name would break
    // the equality.
    const nlohmann::json expected = {{"v", {"1"}}, {"s", {std::string(qr.server.buffer())}}, {"m", {qr.macDeviceId}},
        {"o", {qr.offerToken}}, {"k", {qr.macAgreementKey}}};
    EXPECT_EQ(pythonQuery(std::string(qr.url().buffer())), expected);
    const PairingQR blank{address("https://relay.example.com"), "", "", ""};
    // An empty token must still be written as an item, because a link without "o" is refused when
    // read.
    EXPECT_EQ(pythonQuery(std::string(blank.url().buffer())).at("o"), nlohmann::json::array({""}));
}

TEST(PairingQRLink, AcceptsOnlyPairingLinksToASafeService)
{
    struct Case {
        const char* name;
        std::string link;
        bool accepted;
    };
    const std::string items(goodItems);
    // Each refused link departs from an accepted form in some way. In "only the first item
    // counts", v=1 wins over v=2 and the https server over the later http one; if the last won,
    // the link would fail. Names are unescaped before they are compared: %76 is "v" and %73 is
    // "s". Plain http passes for loopback hosts alone, and the host must match as a whole, so
    // 127.0.0.1.evil.example is refused.
    const Case cases[] = {
        {"the plain link", "ambrel://pair?v=1&" + items, true},
        {"items in another order and extra ones", "ambrel://pair?k=key-1&x=y&o=offer-1&m=mac-1&v=1&s=https://a.example",
         true},
        {"a path and a fragment", "ambrel://pair/ignored?v=1&" + items + "#frag", true},
        {"only the first item counts", "ambrel://pair?v=1&v=2&" + items + "&s=http://evil.example", true},
        {"empty values", "ambrel://pair?v=1&s=https://relay.example.com&m=&o=&k=", true},
        {"http to 127.0.0.1", "ambrel://pair?v=1&s=http://127.0.0.1:8790&m=a&o=b&k=c", true},
        {"http to localhost", "ambrel://pair?v=1&s=http://LocalHost:8790/&m=a&o=b&k=c", true},
        {"http to ::1", "ambrel://pair?v=1&s=http://%5B::1%5D:8790&m=a&o=b&k=c", true},
        {"scheme in capitals", "AMBREL://pair?v=1&" + items, false},
        {"another scheme", "https://pair?v=1&" + items, false},
        {"another host", "ambrel://pairing?v=1&" + items, false},
        {"no host", "ambrel:pair?v=1&" + items, false},
        {"no query", "ambrel://pair", false},
        {"an empty query before a fragment", "ambrel://pair?#v=1&" + items, false},
        {"items only in the fragment", "ambrel://pair?x#k=ke//056.0.0.127.?:8790/?", false},
        {"escaped names", "ambrel://pair?%76=1&%73=https://relay.example.com&m=a&o=b&k=c", true},
        {"v missing", "ambrel://pair?" + items, false},
        {"v other than 1", "ambrel://pair?v=2&" + items, false},
        {"v without a value", "ambrel://pair?v&" + items, false},
        {"s missing", "ambrel://pair?v=1&m=a&o=b&k=c", false},
        {"m missing", "ambrel://pair?v=1&s=https://relay.example.com&o=b&k=c", false},
        {"o missing", "ambrel://pair?v=1&s=https://relay.example.com&m=a&k=c", false},
        {"k without a value", "ambrel://pair?v=1&s=https://relay.example.com&m=a&o=b&k", false},
        {"s not a URL", "ambrel://pair?v=1&s=%20&m=a&o=b&k=c", false},
        {"s relative", "ambrel://pair?v=1&s=relay.example.com&m=a&o=b&k=c", false},
        {"s over http to a public host", "ambrel://pair?v=1&s=http://relay.example.com&m=a&o=b&k=c", false},
        {"s over http to a private address", "ambrel://pair?v=1&s=http://192.168.1.2&m=a&o=b&k=c", false},
        {"s with user information", "ambrel://pair?v=1&s=https://me:pw@relay.example.com&m=a&o=b&k=c", false},
        {"s with an empty user", "ambrel://pair?v=1&s=https://@relay.example.com&m=a&o=b&k=c", false},
        {"s without a host", "ambrel://pair?v=1&s=https:///v1&m=a&o=b&k=c", false},
        {"s over http to a host named like a loopback address",
         "ambrel://pair?v=1&s=http://127.0.0.1.evil.example&m=a&o=b&k=c", false},
        {"s over another scheme", "ambrel://pair?v=1&s=ftp://relay.example.com&m=a&o=b&k=c", false},
        {"not a URL", "ambrel://pair?v=1&s=https://a.example&m=a b&o=b&k=c", false},
        {"empty", "", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A refusal shows as an absent value, not as an exception, even for text that is no URL or
        // is empty.
        EXPECT_EQ(PairingQR::fromURL(testCase.link).has_value(), testCase.accepted) << testCase.link;
    }
}

TEST(PairingQRLink, ReadsPlusAsItselfAndEscapesDecoded)
{
    // Only percent escapes are decoded: "a+b" keeps its plus, where form decoding would give "a
    // b", and %2B%20 becomes a plus and a space. The server is unescaped before it is parsed as an
    // address.
    const auto qr
        = PairingQR::fromURL("ambrel://pair?v=1&s=https%3A%2F%2Frelay.example.com%2Fx&m=a+b&o=%2B%20&k=%C3%BC");
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->server.buffer(), "https://relay.example.com/x");
    EXPECT_EQ(qr->macDeviceId, "a+b");
    EXPECT_EQ(qr->offerToken, "+ ");
    EXPECT_EQ(qr->macAgreementKey, "ü");
}

TEST(PairingQRService, MatchesOnlyTheSameSchemeHostAndPort)
{
    // Capitals in the host and a base path are there to show that neither affects the match.
    const PairingQR qr{address("https://Relay.Example.com/base"), "m", "o", "k"};
    struct Case {
        const char* configured;
        bool same;
    };
    // An absent port equals the scheme's default, so https with :443 matches while :8443 does not.
    // Escapes in the host are resolved first: %65 is "e", which makes r%65lay the same as relay. A
    // subdomain is a different host.
    const Case cases[] = {
        {"https://relay.example.com", true},
        {"HTTPS://relay.example.com:443/other", true},
        {"https://r%65lay.example.com", true},
        {"http://relay.example.com", false},
        {"https://relay.example.com:8443", false},
        {"https://relay.example.org", false},
        {"https://evil.relay.example.com", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.configured);
        EXPECT_EQ(qr.isForService(address(testCase.configured)), testCase.same);
    }
}

} // namespace PairingQRTests
