/*
 * Tests the Apple sign-in from the helpers up to the whole flow. The first tests feed callback
 * addresses and user records to the parsing functions and compare the credential, the sentence of
 * the error or the name that comes out. Another pins the address of the authorize page, the digest
 * and the form of random tokens. The last runs a complete sign-in: a browser double keeps the
 * page, the test builds the callback from the state in it, and the nonce in the page is checked
 * against the raw one returned.
 */
#include "Ambrel/App/SignIn/AppleSignIn.hpp"

#include "AsyncTestSupport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace AppleSignInTests {

using Ambrel::App::SignIn::AppleSignInError;
using Ambrel::App::SignIn::WebAuthenticator;
using Ambrel::App::SignIn::AppleSignIn::Credential;
namespace AppleSignIn = Ambrel::App::SignIn::AppleSignIn;
using namespace asio::experimental::awaitable_operators;

// Compared word for word, so a change of the sentence in the implementation has to be made here as
// well.
const std::string retry = "Apple didn't return a sign-in credential. Please try again.";
// {"name":{"firstName":"First","lastName":"Last"},"email":"a@b.c"}, as the service escapes it.
const std::string userRecord
    = "%7B%22name%22%3A%7B%22firstName%22%3A%22First%22%2C%22lastName%22%3A%22Last%22%7D%2C%22email%22%3A%22a%40b.c%22%7D";

// Fixes the order of the checks: with "error=x&state=wrong" the sentence about x is expected, not
// the one for a wrong state. A cancellation by the user is no error and gives no credential.
TEST(AppleSignIn, ReadsTheRedirectErrorFirstThenStateThenToken)
{
    // A row with a sentence expects a throw. A row with neither sentence nor credential expects an
    // empty result, as after a cancellation.
    struct Case {
        const char* name;
        std::string query;
        std::optional<Credential> credential; // When no sentence is expected.
        std::string sentence;
    };
    // An item without "=" counts as absent, while "id_token=" is present with an empty value and
    // is accepted. In the last row "t%2Bx" is unescaped to "t+x", and the user record is unescaped
    // before its name is read.
    const Case cases[] = {
        {"user cancelled, wrong state", "error=user_cancelled_authorize&state=wrong", std::nullopt, ""},
        {"other error beats wrong state", "error=x&state=wrong&id_token=t", std::nullopt,
            "Sign in with Apple failed (x). Please try again."},
        {"error without value is absent", "error&state=S&id_token=t", Credential{"t", {}, {}}, ""},
        {"wrong state with token", "state=wrong&id_token=t", std::nullopt, retry},
        {"no state", "id_token=t&code=c", std::nullopt, retry},
        {"state without value", "state&id_token=t", std::nullopt, retry},
        {"first state item counts", "state=&state=S&id_token=t", std::nullopt, retry},
        {"no token", "state=S&code=c", std::nullopt, retry},
        {"empty query before a fragment", "#state=S&id_token=t", std::nullopt, retry},
        {"empty token", "state=S&id_token=", Credential{"", {}, {}}, ""},
        {"token only", "state=S&id_token=t", Credential{"t", {}, {}}, ""},
        {"everything", "state=S&id_token=t%2Bx&code=c&user=" + userRecord, Credential{"t+x", "c", "First Last"}, ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto url = "ambrel://auth/apple?" + testCase.query;
        if (!testCase.sentence.empty()) {
            try {
                AppleSignIn::credentialFrom(url, "S");
                // Reached when nothing was thrown; without it such a row would pass unnoticed.
                ADD_FAILURE() << "No error";
            } catch (const AppleSignInError& error) {
                EXPECT_EQ(error.what(), testCase.sentence);
            }
            continue;
        }
        EXPECT_EQ(AppleSignIn::credentialFrom(url, "S"), testCase.credential);
    }
}

TEST(AppleSignIn, JoinsTheNamesOfAReadableUserRecord)
{
    // Empty or null parts are left out, so no stray space appears beside a single name. A part of
    // the wrong type makes the whole record unreadable: with 3 as first name, "Last" is dropped
    // too.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
        {R"({"email":"a@b.c"})", std::nullopt},
        {R"({"name":null})", std::nullopt},
        {R"({"name":{"firstName":"First"}})", "First"},
        {R"({"name":{"firstName":"","lastName":"Last"}})", "Last"},
        {R"({"name":{"firstName":"","lastName":""}})", std::nullopt},
        {R"({"name":{"firstName":"First","lastName":null}})", "First"},
        {R"({"name":{"firstName":3,"lastName":"Last"}})", std::nullopt},
        {R"({"name":{"firstName":"Jean Luc","lastName":"Picard"}})", "Jean Luc Picard"},
    };
    for (const auto& [record, expected] : cases) {
        SCOPED_TRACE(record.value_or("(none)"));
        EXPECT_EQ(AppleSignIn::displayName(record), expected);
    }
}

TEST(AppleSignIn, AsksAppleWithTheServiceCallbackAndTheNonceDigest)
{
    // The base address ends in a slash, and the expected callback shows that the path is joined
    // without doubling it.
    const auto url = AppleSignIn::authorizeURL("digest", "state-1", boost::urls::url("https://svc.example/api/"));
    EXPECT_EQ(url,
        "https://appleid.apple.com/auth/authorize?client_id=com.velmora.ambrel.signin"
        "&redirect_uri=https://svc.example/api/v1/auth/apple/web/callback&response_type=code%20id_token"
        "&scope=name%20email&response_mode=form_post&nonce=digest&state=state-1");

    EXPECT_EQ(AppleSignIn::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto token = AppleSignIn::randomToken();
    // 43 characters are what 32 bytes give in unpadded URL-safe base64: 256 bits at 6 per
    // character, rounded up.
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"))) << token;
    EXPECT_NE(token, AppleSignIn::randomToken());
}

// A browser that plays Apple and the service: it answers the page it is given with the
// callback the service would send, built by the test from the page's items.
class AnsweringBrowser : public Platform::BrowserOpener {
public:
    // Just keeps the address; the test reads it later to build the answer.
    void open(const std::string& url) override { opened = url; }
    std::string opened;
};

TEST(AppleSignIn, SignsInWithTheRawNonceWhoseDigestWentToApple)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        const Platform::Strand main = asio::make_strand(executor);
        auto work = [&]() -> asio::awaitable<void> {
            const auto browser = std::make_shared<AnsweringBrowser>();
            const auto authenticator = std::make_shared<WebAuthenticator>(main, browser);
            auto answer = [&]() -> asio::awaitable<void> {
                // Gives the sign-in a turn on the main strand to open its page; until then there
                // is no address to read the state from.
                co_await asio::post(main, asio::use_awaitable);
                const boost::urls::url page(browser->opened);
                // The state is made anew by the sign-in, so the callback has to take it from the
                // page to pass the check.
                const auto state = AppleSignIn::queryValue("state", page).value_or("");
                EXPECT_TRUE(WebAuthenticator::handleCallback(
                    "ambrel://auth/apple?state=" + state + "&id_token=t&code=c&user=" + userRecord));
            };
            // Runs both sides at once and finishes when both have ended; the answering side gives
            // no value, so the result is the authorization alone.
            const auto authorization = co_await (AppleSignIn::signIn(authenticator) && answer());
            if (!authorization) {
                ADD_FAILURE() << "The sign-in ended as cancelled";
                co_return;
            }
            // The extra parentheses keep the macro from splitting its arguments at the commas
            // inside the braces.
            EXPECT_EQ(authorization->credential, (Credential{"t", "c", "First Last"}));
            const boost::urls::url page(browser->opened);
            EXPECT_EQ(authorization->nonce.size(), 43u);
            // The page carries the digest, while the caller gets the raw nonce, which can later be
            // compared with the digest.
            EXPECT_EQ(AppleSignIn::queryValue("nonce", page), AppleSignIn::sha256Hex(authorization->nonce));
            EXPECT_NE(AppleSignIn::queryValue("state", page), authorization->nonce);
        };
        co_await Platform::onStrand(main, work());
    });
}

} // namespace AppleSignInTests
