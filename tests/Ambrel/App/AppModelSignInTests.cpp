#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/HostFacts.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "RelayModelHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>

namespace AppModelSignInTests {

using namespace RelayModelHarness;

namespace {

// What jq's filter makes of the body of the only request to the path.
std::string bodyOf(TestSupport::FakeService& fake, const std::string& path, const std::string& filter)
{
    // Exactly one request is expected, so a repeated one is reported as well. The check does not
    // stop the function, hence the early return that keeps the index below valid.
    const auto requests = fake.requests("POST", path);
    EXPECT_EQ(requests.size(), 1U) << path;
    if (requests.empty())
        return "";
    TestSupport::TemporaryFolder folder;
    const auto file = folder.path() / "body.json";
    // The body goes through a file so that its quotes never meet the shell. The temporary stream
    // is closed at the end of this statement, before jq reads the file.
    std::ofstream(file) << requests[0]["body"].get<std::string>();
    // The filter stands between single quotes and so must not contain one. With -c the result is
    // one compact line ending in a newline, which the expected strings include.
    return TestSupport::commandOutput("jq -c '" + filter + "' '" + file.string() + "'");
}

bool signedIn(const AppModel& model)
{
    return std::holds_alternative<AppModel::Auth::SignedIn>(model.account().auth.get().value);
}

} // namespace

TEST(AppModelSignIn, TheServiceHearsTheRegistrationTheCodeRequestAndTheLoginAsItExpectsThem)
{
    TestSupport::FakeService fake;
    fake.signedInAccount("grace@example.com");
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake);
        AppModel& model = relay.model;
        model.reportError("An earlier failure.");
        auto registering = model.signIn(AppModel::registration(" Ada@Example.com", "secret", "", ""));
        co_await relay.onMain(std::move(registering));
        EXPECT_TRUE(signedIn(model));
        EXPECT_EQ(model.lastError().get(), std::nullopt);
        EXPECT_NE(model.relay().hub, nullptr);
        // The code goes to the trimmed, lower-cased address: the account must be that one.
        EXPECT_EQ(bodyOf(fake, "/v1/auth/register", "{email, code: has(\"code\"), name: has(\"displayName\")}"),
            "{\"email\":\"ada@example.com\",\"code\":false,\"name\":false}\n");
        const auto identity = relay.credentials->identity();
        const nlohmann::json registered = nlohmann::json::parse(
            bodyOf(fake, "/v1/auth/register", "[.device | .macRole, .kind, .name, .appVersion, .agreementKey, .signingKey]"));
        EXPECT_EQ(registered, (nlohmann::json{"client", "mac", Ambrel::Support::hostDeviceName(),
                                  Ambrel::Support::appVersionString(), identity.publicAgreementKey(), identity.publicSigningKey()}));

        auto requesting = model.sendEmailCode("  Ada@Example.COM \t");
        EXPECT_TRUE(co_await relay.onMain(std::move(requesting)));
        EXPECT_EQ(bodyOf(fake, "/v1/auth/email/code", "."), "{\"email\":\"ada@example.com\",\"purpose\":\"register\"}\n");

        auto loggingIn = model.signIn(AppModel::emailSignIn("\tGrace@Example.com ", "secret"));
        co_await relay.onMain(std::move(loggingIn));
        EXPECT_TRUE(signedIn(model));
        EXPECT_EQ(bodyOf(fake, "/v1/auth/login", ".email"), "\"grace@example.com\"\n");
        co_await relay.finish();
    });
}

TEST(AppModelSignIn, ARefusedLoginShowsTheSentenceAndLeavesTheSignInAsItWas)
{
    TestSupport::FakeService fake;
    fake.signedInAccount("ada@example.com");
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake);
        AppModel& model = relay.model;
        auto loggingIn = model.signIn(AppModel::emailSignIn("ada@example.com", "wrong"));
        co_await relay.onMain(std::move(loggingIn));
        EXPECT_EQ(model.lastError().get(), "Incorrect email or password.");
        EXPECT_TRUE(std::holds_alternative<AppModel::Auth::Restoring>(model.account().auth.get().value));
        EXPECT_EQ(model.relay().hub, nullptr);
        co_await relay.fixture.shutDownSessions();
    });
}

TEST(AppModelSignIn, ARefusedTokenRefreshSignsOutAndEmptiesTheLists)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake);
        AppModel& model = relay.model;
        co_await relay.signIn();
        co_await relay.onMain(model.installExpiryHandler());
        co_await relay.read([&] {
            Ambrel::App::AppModelTestAccess::pairing(model).pairings.set(
                {makePairing("P-1", "mac", RoutingHarness::phoneDevice(), PairingStatus::Active)});
            Ambrel::App::AppModelTestAccess::summaries(model).set({AmbrelProtocol::SessionSummary{}});
            return true;
        });
        fake.script({{"method", "POST"}, {"path", "/v1/auth/refresh"}, {"status", 401},
            {"body", {{"error", {{"code", "invalid_refresh_token"}, {"message", "Your session has ended."}}}}}});
        EXPECT_THROW(co_await model.api()->refresh(), AmbrelClient::APIError);

        co_await relay.until([&] { return model.lastError().get().has_value(); });
        co_await relay.read([&] {
            EXPECT_EQ(model.lastError().get(), "Your sign-in expired. Please sign in again");
            EXPECT_TRUE(std::holds_alternative<AppModel::Auth::SignedOut>(model.account().auth.get().value));
            EXPECT_TRUE(model.pairing().pairings.get().empty());
            EXPECT_TRUE(model.summaries().get().empty());
            EXPECT_EQ(model.relay().hub, nullptr);
            return true;
        });
        // The service is not told: the sign-in is gone there already.
        EXPECT_TRUE(fake.requests("POST", "/v1/auth/logout").empty());
        co_await relay.fixture.shutDownSessions();
    });
}

TEST(AppModelSignIn, AnAddressTheClientWouldRefuseChangesNothing)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake);
        AppModel& model = relay.model;
        co_await relay.signIn();
        const auto client = model.api();
        auto moving = model.setServerURL(boost::urls::url("http://example.com"));
        co_await relay.onMain(std::move(moving));
        co_await relay.read([&] {
            EXPECT_EQ(model.lastError().get(), "The service address must use https.");
            EXPECT_TRUE(signedIn(model));
            EXPECT_EQ(model.api(), client);
            EXPECT_NE(model.relay().hub, nullptr);
            return true;
        });
        EXPECT_TRUE(fake.requests("POST", "/v1/auth/logout").empty());
        co_await relay.finish();
    });
}

TEST(AppModelSignIn, SigningOutLeavesNoStaleErrorForTheSignInForm)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake);
        AppModel& model = relay.model;
        co_await relay.signIn();
        const auto stale = [&] {
            model.reportError("Can't reach the server. Check your connection.");
            return true;
        };
        co_await relay.read(stale);
        co_await relay.onMain(model.signOut());
        EXPECT_EQ(co_await relay.read([&] { return model.lastError().get(); }), std::nullopt);
        // A refusal that lands after the sign-out (the relay's, a poll's) has no sign-in to expire.
        co_await relay.onMain(model.handleSessionExpired());
        EXPECT_EQ(co_await relay.read([&] { return model.lastError().get(); }), std::nullopt);
        co_await relay.fixture.shutDownSessions();
    });
}

} // namespace AppModelSignInTests
