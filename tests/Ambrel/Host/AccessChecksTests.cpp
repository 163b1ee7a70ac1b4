/*
 * Tests the two access checks of the host with tables of cases: requireProjectAccess picks a
 * project from a HostConfig, and requireSessionAccess looks up a session in a registry from a
 * coroutine. Both take a requester, a level and the requester's DevicePolicy. A requester is
 * either direct or forwarded, and the tables pair both kinds with projects and sessions that
 * belong to its gateway, to another gateway or to none. A gateway mismatch gives the same
 * not-found error as an unknown id, while a level above the policy gives Forbidden.
 */
#include "Ambrel/Host/AccessChecks.hpp"

#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace AccessChecksTests {

using namespace Ambrel::Host;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;

namespace {

const std::string gateway = "6F1D2B1A-0C5E-4A59-9E1B-2D6C0F4B7A11";
const std::string otherGateway = "0B7E5C9A-3D21-4F6B-8A0C-5E4D3C2B1A09";
const std::string phone = "9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D";
// The form of a forwarded requester: the gateway it came through, then the device it started from.
const std::string forwarded = "via:" + gateway + ":" + phone;

const RPCErrorInfo projectNotFound{RPCErrorInfo::Code::NotFound, "Project not found"};
const RPCErrorInfo notFound{RPCErrorInfo::Code::NotFound, "Session not found"};
const RPCErrorInfo noAccess{RPCErrorInfo::Code::Forbidden, "You don't have access to this project on this Mac"};

// Without an owner the project belongs to this computer; with one it belongs to that gateway.
Project project(std::string id, std::string name, std::optional<std::string> owner = std::nullopt)
{
    Project made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.path = "/projects/" + made.name;
    made.clientGatewayId = std::move(owner);
    return made;
}

HostConfig configWithProjects()
{
    HostConfig config;
    // The ids workspace and chat collide with built-in ones on purpose. A forwarded requester must
    // get the built-in Workspace and not Shadowed, whereas a direct one gets the configured Own
    // chat.
    config.projects = {project("local", "Local"), project("mine", "Mine", gateway),
        project("theirs", "Theirs", otherGateway), project("workspace", "Shadowed"), project("chat", "Own chat")};
    // The gateway is allowed more than the origin behind it, so a forwarded request for Interact
    // is refused only if the origin's own policy was the one chosen.
    DevicePolicy gatewayPolicy;
    gatewayPolicy.defaultAccess = AccessLevel::Full;
    DevicePolicy originPolicy;
    originPolicy.defaultAccess = AccessLevel::View;
    // An entry for a project overrides the default: phone-1 may view in general but gets only
    // Hidden on local.
    originPolicy.projectAccess = {{"local", AccessLevel::Hidden}};
    config.policies = {{gateway, gatewayPolicy}, {forwarded, originPolicy}, {"phone-1", originPolicy}};
    return config;
}

} // namespace

TEST(ProjectAccessCheck, FindsTestsTheGatewayAndThenTheLevel)
{
    const HostConfig config = configWithProjects();
    struct Case {
        const char* name;
        std::string projectID;
        AccessLevel level;
        std::string requester;
        std::variant<std::string, RPCErrorInfo> expected; // The project's name, or the refusal.
    };
    // Hidden is the lowest level and passes even against a hidden entry, as phone-1 on local
    // shows. When a forwarded request at Hidden is still refused, the gateway test must be the
    // reason.
    const Case cases[] = {
        {"forwarded on its gateway's project", "mine", AccessLevel::View, forwarded, std::string("Mine")},
        // The origin's own policy (view) wins over its gateway's (full).
        {"origin policy beats gateway policy", "mine", AccessLevel::Interact, forwarded, noAccess},
        {"unknown project", "nowhere", AccessLevel::View, forwarded, projectNotFound},
        {"another gateway's project", "theirs", AccessLevel::View, forwarded, projectNotFound},
        {"forwarded reaches the built-in workspace", "workspace", AccessLevel::View, forwarded,
            std::string("Workspace")},
        {"forwarded never reaches chat", "chat", AccessLevel::View, forwarded, projectNotFound},
        {"forwarded never reaches a local project", "local", AccessLevel::Hidden, forwarded, projectNotFound},
        {"direct on a local project", "local", AccessLevel::Interact, "local-ui", std::string("Local")},
        {"direct on a gateway's project", "mine", AccessLevel::View, "local-ui", projectNotFound},
        {"configured chat shadows the built-in one", "chat", AccessLevel::View, "local-ui", std::string("Own chat")},
        {"a hidden entry under interact", "local", AccessLevel::Interact, "phone-1", noAccess},
        {"a hidden entry under hidden", "local", AccessLevel::Hidden, "phone-1", std::string("Local")},
        // Not a well-formed forwarded id: the open policy applies, yet no gateway test passes.
        {"malformed forwarded id on local", "local", AccessLevel::View, "via:x", projectNotFound},
        {"malformed forwarded id on workspace", "workspace", AccessLevel::View, "via:x", projectNotFound},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The check does not look the policy up itself, so the caller must resolve it for the same
        // requester.
        const DevicePolicy policy = config.policy(row.requester);
        if (const auto* name = std::get_if<std::string>(&row.expected)) {
            EXPECT_EQ(requireProjectAccess(config, row.projectID, row.level, row.requester, policy).name, *name);
            continue;
        }
        try {
            requireProjectAccess(config, row.projectID, row.level, row.requester, policy);
            ADD_FAILURE() << "admitted";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, std::get<RPCErrorInfo>(row.expected));
        }
    }
    // Shows that the malformed requester had the open policy, so its refusals above did not come
    // from a low level.
    EXPECT_EQ(config.policy("via:x"), openDevicePolicy());
}

namespace {

// A default-made session has no gateway and so stands for one of this computer's own.
struct FakeSession {
    std::optional<std::string> gateway;
    const std::optional<std::string>& clientGatewayId() const { return gateway; }
};

// Answers as the session registry does once it has applied its own owner rule: `owned` holds
// only the sessions of the signed-in account.
class FakeRegistry {
public:
    explicit FakeRegistry(asio::any_io_executor executor)
        : strand_(asio::make_strand(executor))
    {
    }
    const Platform::Strand& strand() const { return strand_; }

    asio::awaitable<std::shared_ptr<FakeSession>> ownedSession(std::string id)
    {
        // The check has to move to the registry's strand before it asks. An asio coroutine body
        // starts only when awaited, so this tests where the lookup runs, not where it was called.
        EXPECT_TRUE(strand_.running_in_this_thread());
        const auto found = owned.find(id);
        co_return found == owned.end() ? nullptr : found->second;
    }

    asio::awaitable<std::optional<std::string>> projectId(std::string id)
    {
        EXPECT_TRUE(strand_.running_in_this_thread());
        const auto found = projects.find(id);
        co_return found == projects.end() ? std::nullopt : std::optional(found->second);
    }

    // Kept apart from projects so that a session can be present in one map and absent from the
    // other.
    std::map<std::string, std::shared_ptr<FakeSession>> owned;
    std::map<std::string, std::string> projects;

private:
    Platform::Strand strand_;
};

// Makes a mismatch between the fake and the concept a clear compile error here.
static_assert(SessionRegistry<FakeRegistry>);

// Runs the check over a registry of sessions in every state the check tells apart.
asio::awaitable<std::optional<RPCErrorInfo>> refusalOf(asio::any_io_executor executor, std::string sessionID,
    AccessLevel level, std::string requester, DevicePolicy policy)
{
    // Lives in the coroutine frame, so it outlasts the awaited check that refers to it.
    FakeRegistry sessions(executor);
    const auto mine = std::make_shared<FakeSession>(FakeSession{gateway});
    // s-unindexed is owned but has no project, while s-unowned in the next map has a project but
    // no owner. Both must end as not found.
    sessions.owned = {{"s-gateway", mine}, {"s-local", std::make_shared<FakeSession>()}, {"s-unindexed", mine},
        {"s-hidden", mine}};
    sessions.projects = {{"s-gateway", "p"}, {"s-local", "p"}, {"s-unowned", "p"}, {"s-hidden", "hidden"}};
    try {
        const auto session = co_await requireSessionAccess(sessions, sessionID, level, requester, policy);
        // Compares pointers: the check must hand back the registry's own session object, not a
        // copy.
        EXPECT_EQ(session, sessions.owned.at(sessionID));
        co_return std::nullopt;
    } catch (const RPCErrorInfo& error) {
        co_return error;
    }
}

} // namespace

TEST(SessionAccessCheck, AdmitsOwnedSessionsToTheirGatewayOrToAPairedDeviceAtTheLevel)
{
    DevicePolicy policy;
    policy.defaultAccess = AccessLevel::Interact;
    policy.projectAccess = {{"hidden", AccessLevel::Hidden}};

    struct Case {
        const char* name;
        std::string sessionID;
        AccessLevel level;
        std::string requester;
        std::optional<RPCErrorInfo> refusal;
    };
    // With a default of Interact, s-gateway is admitted at Interact and refused at Full. s-hidden
    // fails even at View, because its project's entry replaces that default.
    const Case cases[] = {
        {"through its gateway", "s-gateway", AccessLevel::Interact, forwarded, std::nullopt},
        {"above the policy's level", "s-gateway", AccessLevel::Full, forwarded, noAccess},
        {"not owned, or nobody signed in", "s-unowned", AccessLevel::View, forwarded, notFound},
        {"from another gateway", "s-gateway", AccessLevel::View, "via:" + otherGateway + ":" + phone, notFound},
        {"direct requester", "s-gateway", AccessLevel::View, "phone-1", notFound},
        {"this computer's own session", "s-local", AccessLevel::View, forwarded, notFound},
        {"this computer's own session, direct", "s-local", AccessLevel::Interact, "phone-1", std::nullopt},
        {"this computer's own session, direct, above the level", "s-local", AccessLevel::Full, "phone-1", noAccess},
        {"missing from the project index", "s-unindexed", AccessLevel::View, forwarded, notFound},
        {"hidden project", "s-hidden", AccessLevel::View, forwarded, noAccess},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // With two threads, work that left the strand could run beside it. The captured row and
        // policy outlive the run, which returns its outcome here.
        const auto outcome = TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) {
            return refusalOf(executor, row.sessionID, row.level, row.requester, policy);
        });
        EXPECT_EQ(outcome, row.refusal);
    }
}

} // namespace AccessChecksTests
