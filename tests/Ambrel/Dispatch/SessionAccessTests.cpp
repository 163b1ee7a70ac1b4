/*
 * Checks requireSessionAccess against a registry filled with six sessions that differ in project,
 * owner and gateway. Each row of a table picks a session, a requester, a level and whether
 * somebody is signed in, and names the refusal it expects. The check runs in a coroutine that
 * turns a thrown RPCErrorInfo into a value, so admitted and refused rows are compared in the same
 * way.
 */
#include "Ambrel/Host/AccessChecks.hpp"

#include "DispatchHarness.hpp"

#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace SessionAccessTests {

using namespace DispatchHarness;
using AmbrelProtocol::AccessLevel;

// The session check over the real registry, whose owner rule and gateway index it relies on:
// a forwarded requester reaches only its gateway's sessions, a device paired with this Mac
// only those without a gateway.
TEST(SessionAccessOverTheRegistry, FindsOnlyTheSignedInOwnersSessionsOfTheRequestersGateway)
{
    // An unknown session and one that belongs to another owner or gateway get this same error, so
    // the requester can't tell them apart.
    const RPCErrorInfo notFound{RPCErrorInfo::Code::NotFound, "Session not found"};
    const RPCErrorInfo noAccess{RPCErrorInfo::Code::Forbidden, "You don't have access to this project on this Mac"};
    struct Case {
        const char* name;
        std::string sessionID;
        bool signedIn;
        AccessLevel level;
        // Absent when the check must admit the requester.
        std::optional<RPCErrorInfo> refusal;
        // Rows that stop before this field ask as a requester forwarded by the gateway; the paired
        // device rows give phoneID instead.
        std::string requester = via(gateway);
    };
    const Case cases[] = {
        {"the gateway's own session", "s-mine", true, AccessLevel::Interact, std::nullopt},
        {"nobody signed in", "s-mine", false, AccessLevel::View, notFound},
        {"another owner", "s-theirs", true, AccessLevel::View, notFound},
        {"a session without a gateway", "s-local", true, AccessLevel::View, notFound},
        {"another gateway's session", "s-other", true, AccessLevel::View, notFound},
        {"unknown session", "s-none", true, AccessLevel::View, notFound},
        {"a hidden project", "s-hidden", true, AccessLevel::View, noAccess},
        {"a paired device, a session without a gateway", "s-local", true, AccessLevel::Interact, std::nullopt, phoneID},
        {"a paired device, a gateway's session", "s-mine", true, AccessLevel::View, notFound, phoneID},
        {"a paired device, nobody signed in", "s-local", false, AccessLevel::View, notFound, phoneID},
        {"a paired device, a hidden project", "s-hidden-local", true, AccessLevel::View, noAccess, phoneID},
    };
    TestSupport::TemporaryFolder folder;
    Ambrel::Host::DevicePolicy policy;
    // Project "p" has no entry here, so its rows depend on what the policy grants by default,
    // which must reach Interact.
    policy.projectAccess = {{"hidden", AccessLevel::Hidden}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto refusal = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor)
            -> asio::awaitable<std::optional<RPCErrorInfo>> {
            // A new harness for each row keeps one row's sign-out from reaching the next.
            Harness harness(executor, folder.path(), AmbrelProtocol::MacRole::Proxy, std::nullopt, {});
            std::vector<ListedSession> listed{{"s-mine", "p", "u-1", gateway, 0}, {"s-theirs", "p", "u-2", gateway, 0},
                {"s-local", "p", "u-1", std::nullopt, 0}, {"s-other", "p", "u-1", workspaceGateway, 0},
                {"s-hidden", "hidden", "u-1", gateway, 0}, {"s-hidden-local", "hidden", "u-1", std::nullopt, 0}};
            co_await enterSessions(harness, std::move(listed));
            // Signing out comes after the sessions are entered, so these rows are refused although
            // the session is there.
            if (!row.signedIn) {
                auto signOut = harness.sessions->setCurrentUserId(std::nullopt);
                co_await Platform::onStrand(harness.sessions->strand(), std::move(signOut));
            }
            try {
                auto check = Ambrel::Host::requireSessionAccess(*harness.sessions, row.sessionID, row.level, row.requester, policy);
                const auto session = co_await std::move(check);
                // Being admitted isn't enough: the check must also hand back the session that was
                // asked for.
                EXPECT_EQ(session->id(), row.sessionID);
                co_return std::nullopt;
            } catch (const RPCErrorInfo& error) {
                co_return error;
            }
        });
        EXPECT_EQ(refusal, row.refusal) << (refusal ? refusal->message : "admitted");
    }
}

} // namespace SessionAccessTests
