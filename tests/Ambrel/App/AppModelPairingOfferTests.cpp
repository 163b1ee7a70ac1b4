// The pairing offer kept fresh against the fake service, on a clock the test moves.
#include "Ambrel/App/AppModel.hpp"

#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "ManualWaitClock.hpp"
#include "RelayModelHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AppModelPairingOfferTests {

using namespace RelayModelHarness;
using std::chrono::seconds;
using TestSupport::ManualWaitClock;

namespace {

// The wall clock of the test: the offers' expiry is measured from here.
const Foundation::Date now = *Foundation::Date::fromRFC3339("2027-01-15T08:00:00.000Z");

// Queues one successful answer to the offer request. The life is counted in seconds from the fixed
// wall clock: 60 gives an expiry of 08:01:00, and a negative life gives an offer that has already
// expired when it arrives.
void scriptOffer(TestSupport::FakeService& fake, const std::string& token, double expiresIn, const std::string& code)
{
    const Foundation::Date expiry{now.secondsSince1970 + expiresIn};
    fake.script({{"method", "POST"}, {"path", "/v1/pairing-offers"},
        {"body", {{"offerToken", token}, {"connectionCode", code}, {"expiresAt", expiry.rfc3339()}}}});
}

// Queues a refusal whose message the test later finds word for word in the model's lastError.
void scriptFailure(TestSupport::FakeService& fake)
{
    fake.script({{"method", "POST"}, {"path", "/v1/pairing-offers"}, {"status", 503},
        {"body", {{"error", {{"code", "unavailable"}, {"message", "Pairing is paused."}}}}}});
}

// Counts the offer requests that have reached the fake so far. A comparison with this number also
// catches a request too many, which the pending waits alone would not show.
std::size_t offerRequests(TestSupport::FakeService& fake)
{
    return fake.requests("POST", "/v1/pairing-offers").size();
}

// What Python's standard URL parser reads from the link: "scheme host s m o k", one per line.
std::string readByPython(const std::string& link)
{
    // An independent parser is used so that a mistake in the link's escaping cannot cancel itself
    // out in the same library. The link goes to the shell in single quotes, which keep its "&" and
    // "?" from being interpreted, so it must not contain a single quote itself.
    TestSupport::TemporaryFolder folder;
    const auto script = folder.path() / "read.py";
    // parse_qs decodes percent escapes and turns a bare "+" into a space, so a token with "+"
    // survives only if the link escaped it. Without keep_blank_values an empty value would be
    // dropped and the lookup by key would fail instead of printing a blank line.
    TestSupport::writeFile(script,
        "import sys, urllib.parse\n"
        "parts = urllib.parse.urlsplit(sys.argv[1])\n"
        "query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)\n"
        "print(parts.scheme, parts.netloc)\n"
        "for key in ('s', 'm', 'o', 'k'):\n"
        "    print(query[key][0])\n");
    return TestSupport::commandOutput("/usr/bin/python3 '" + script.string() + "' '" + link + "'");
}

} // namespace

TEST(AppModelPairingOffer, OffersAreRenewedBeforeTheyExpireFailuresRetryAndStoppingClearsTheLink)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto clock = std::make_shared<ManualWaitClock>();
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local, {},
            std::make_shared<Platform::InMemorySecretStorage>(), [&](Ambrel::App::AppModelServices& services) {
                services.waitClock = clock;
                services.now = [] { return now; };
            });
        AppModel& model = relay.model;
        const std::string macId = co_await relay.signIn();
        int linkChanges = 0;
        co_await relay.read([&] {
            model.pairing().pairingQR.observe([&] { ++linkChanges; });
            return true;
        });

        // Each offer's life and the wait before the next request.
        struct Case {
            const char* token;
            double life;
            seconds renewal;
        };
        const Case cases[] = {{"token-1", 60, seconds(50)}, {"token-2", 15, seconds(10)},
            {"tok+en/3=", -5, seconds(10)}, {"tok+en/3=", -5, seconds(10)}};
        for (const Case& offer : cases)
            scriptOffer(fake, offer.token, offer.life, std::string("code-") + offer.token);
        co_await relay.read([&] {
            model.startPairingQRRefresh();
            return true;
        });
        const std::string key = relay.credentials->identity().publicAgreementKey();
        for (std::size_t index = 0; index < std::size(cases); ++index) {
            const Case& offer = cases[index];
            co_await clock->untilPending(offer.renewal);
            co_await relay.read([&] {
                const auto& link = model.pairing().pairingQR.get();
                EXPECT_TRUE(link.has_value());
                if (link) {
                    EXPECT_EQ(*link, (AmbrelClient::PairingQR{boost::urls::url(fake.address()), macId, offer.token, key}));
                }
                EXPECT_EQ(model.pairing().pairingQRExpiresAt.get(), (Foundation::Date{now.secondsSince1970 + offer.life}))
                    << offer.token;
                EXPECT_EQ(model.pairing().pairingConnectionCode.get(), std::string("code-") + offer.token);
                return true;
            });
            EXPECT_EQ(offerRequests(fake), index + 1) << offer.token;
            if (index + 1 < std::size(cases))
                clock->advance(offer.renewal);
        }
        // The same offer twice told its observers once.
        EXPECT_EQ(linkChanges, 3);
        const std::string link = co_await relay.read(
            [&] { return std::string(model.pairing().pairingQR.get()->url().buffer()); });
        EXPECT_EQ(readByPython(link), "ambrel pair\n" + fake.address() + "\n" + macId + "\ntok+en/3=\n" + key + "\n")
            << link;

        // A failing request shows its text and is tried again every 5 s; the link stays.
        scriptFailure(fake);
        scriptFailure(fake);
        clock->advance(seconds(10));
        co_await clock->advanceWhenPending(seconds(5));
        co_await clock->untilPending(seconds(5));
        EXPECT_EQ(offerRequests(fake), std::size(cases) + 2);
        co_await relay.read([&] {
            EXPECT_EQ(model.lastError().get(), "Pairing is paused.");
            EXPECT_TRUE(model.pairing().pairingQR.get().has_value());
            return true;
        });

        // Opening the window again asks at once and leaves one refresh waiting.
        scriptOffer(fake, "token-4", 60, "code-4");
        co_await relay.read([&] {
            model.startPairingQRRefresh();
            return true;
        });
        co_await TestSupport::until(
            [&] { return clock->pendingWaits() == std::vector<ManualWaitClock::Duration>{seconds(50)}; });
        EXPECT_EQ(offerRequests(fake), std::size(cases) + 3);

        co_await relay.read([&] {
            model.stopPairingQRRefresh();
            EXPECT_EQ(model.pairing().pairingQR.get(), std::nullopt);
            EXPECT_EQ(model.pairing().pairingConnectionCode.get(), std::nullopt);
            EXPECT_EQ(model.pairing().pairingQRExpiresAt.get(), (Foundation::Date{now.secondsSince1970 + 60}));
            return true;
        });
        co_await TestSupport::until([&] { return clock->pendingWaits().empty(); });
        co_await relay.finish();
    });
}

// A service that does not answer: the window's wait ends in words within the limit, the
// refresh tries again by itself, and an answer then clears the words.
TEST(AppModelPairingOffer, ARequestWithoutAnAnswerEndsInWordsAtTheLimitAndIsTriedAgain)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto clock = std::make_shared<ManualWaitClock>();
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local, {},
            std::make_shared<Platform::InMemorySecretStorage>(), [&](Ambrel::App::AppModelServices& services) {
                services.waitClock = clock;
                services.now = [] { return now; };
            });
        AppModel& model = relay.model;
        co_await relay.signIn();
        // Longer than the test waits for it, shorter than the client's own time-out.
        fake.script({{"method", "POST"}, {"path", "/v1/pairing-offers"}, {"delay", 3000},
            {"body", {{"offerToken", "late"}, {"connectionCode", "late"}, {"expiresAt", now.rfc3339()}}}});
        co_await relay.read([&] {
            model.startPairingQRRefresh();
            return true;
        });
        co_await clock->untilPending(AppModel::offerRequestLimit);
        clock->advance(AppModel::offerRequestLimit - seconds(1));
        co_await relay.read([&] {
            EXPECT_EQ(model.pairing().pairingOfferError.get(), std::nullopt);
            return true;
        });
        clock->advance(seconds(1));
        co_await clock->untilPending(seconds(5));
        co_await relay.read([&] {
            EXPECT_EQ(model.pairing().pairingOfferError.get(), "Can't reach the server. Check your connection.");
            EXPECT_EQ(model.pairing().pairingQR.get(), std::nullopt);
            return true;
        });

        scriptOffer(fake, "token-1", 60, "code-1");
        clock->advance(seconds(5));
        co_await TestSupport::until([&] { return clock->pendingWaits() == std::vector<ManualWaitClock::Duration>{seconds(50)}; });
        co_await relay.read([&] {
            EXPECT_EQ(model.pairing().pairingOfferError.get(), std::nullopt);
            EXPECT_EQ(model.pairing().pairingConnectionCode.get(), "code-1");
            model.stopPairingQRRefresh();
            return true;
        });
        co_await TestSupport::until([&] { return clock->pendingWaits().empty(); });
        co_await relay.finish();
    });
}

// Joining a Proxy with a code the service takes and never answers: the join ends in words at
// its limit, and tried again it gets the service's own answer.
TEST(AppModelPairingOffer, AJoinWithoutAnAnswerEndsInWordsAtTheLimitAndCanBeTriedAgain)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        const auto clock = std::make_shared<ManualWaitClock>();
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Proxy, {},
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = clock; });
        AppModel& model = relay.model;
        co_await relay.signIn();
        const nlohmann::json refused{{"method", "POST"}, {"path", "/v1/pairing-codes/resolve"}, {"status", 400},
            {"body", {{"error", {{"code", "invalid_code"}, {"message", "Unknown code."}}}}}};
        // Longer than the test waits for it, shorter than the client's own time-out; the late
        // answer is a refusal of its own, which the join given up on then meets unwatched.
        const nlohmann::json late{{"method", "POST"}, {"path", "/v1/pairing-codes/resolve"}, {"status", 429},
            {"delay", 3000}, {"body", {{"error", {{"code", "rate_limited"}, {"message", "Slow down."}}}}}};
        fake.script(late);
        std::atomic<bool> ended = false;
        asio::co_spawn(executor, relay.onMain(model.joinProxy("123 456 789")), [&](std::exception_ptr) { ended = true; });
        co_await clock->untilPending(AppModel::joinLimit);
        clock->advance(AppModel::joinLimit - seconds(1));
        co_await relay.read([&] { return true; });
        EXPECT_FALSE(ended);
        clock->advance(seconds(1));
        co_await TestSupport::until([&] { return ended.load(); });
        EXPECT_EQ(co_await relay.read([&] { return model.lastError().get(); }), std::string(AppModel::joinUnanswered));
        // The late answer lands before the next try, which a loaded machine might otherwise
        // still be waiting on when it comes.
        co_await relay.until([&] { return model.lastError().get() == "Too many attempts. Try again later."; });

        fake.script(refused);
        co_await relay.onMain(model.joinProxy("123 456 789"));
        EXPECT_EQ(co_await relay.read([&] { return model.lastError().get(); }),
            "The code is wrong or has expired. Request a new one.");
        co_await relay.finish();
    });
}

} // namespace AppModelPairingOfferTests
