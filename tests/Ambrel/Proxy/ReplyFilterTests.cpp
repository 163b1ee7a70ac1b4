/*
 * Checks how filterReply narrows an answer to what one device's policy lets it see. The typed
 * cases go through filtered, which encodes a result, runs the filter and decodes what comes back,
 * so they compare whole structs. The map of recorded sessions is passed by reference and outlives
 * a single call, which lets a test see what a SessionsList answer adds to it. Cases about raw
 * JSON, refusals or unreadable answers call filterReply directly.
 */
#include "Ambrel/Proxy/ReplyFilter.hpp"

#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ReplyFilterTests {

using Ambrel::Host::DevicePolicy;
using Ambrel::Proxy::filterReply;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::HostCapabilities;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;
using Foundation::JSONValue;
using SessionProjects = std::map<std::string, std::string>;

// A project missing from the map falls back to defaultAccess. The allow switches keep the defaults
// of DevicePolicy, and the cases below count on those being on.
DevicePolicy policyWith(AccessLevel defaultAccess, std::map<std::string, AccessLevel> projects = {})
{
    DevicePolicy policy;
    policy.defaultAccess = defaultAccess;
    policy.projectAccess = std::move(projects);
    return policy;
}

// The answer goes in under the id "proxy-1" and must keep it when the filter succeeds; only the
// error answer in the last test carries "phone-1". value_or keeps a missing result from being read
// out of an empty optional.
template <typename Result>
Result filtered(RPCMethod method, const Result& result, const DevicePolicy& policy, SessionProjects& recorded)
{
    const RPCResponse answer
        = filterReply(method, "phone-1", RPCResponse{"proxy-1", AmbrelProtocol::wire(result), std::nullopt}, policy, recorded);
    EXPECT_EQ(answer.id, "proxy-1");
    EXPECT_FALSE(answer.error);
    return AmbrelProtocol::wireDecode<Result>(answer.result.value_or(nullptr));
}

// Builds its texts from the id alone, so two projects with the same id differ only in their access
// level.
AmbrelProtocol::ProjectInfo project(std::string id, AccessLevel access)
{
    return AmbrelProtocol::ProjectInfo{id, id, "~/" + id, access, std::nullopt, std::nullopt};
}

TEST(ReplyFilter, TurnsOffCapabilitiesByTheSwitchesAndTheDefaultAccess)
{
    struct Case {
        const char* name;
        DevicePolicy policy;
        HostCapabilities expected;
    };
    DevicePolicy noScreen = policyWith(AccessLevel::Interact);
    noScreen.allowScreen = false;
    DevicePolicy noFilesNoTunnels = policyWith(AccessLevel::Full);
    noFilesNoTunnels.allowFiles = noFilesNoTunnels.allowTunnels = false;
    // The flags follow the switches in order: the first falls with allowScreen, the second with a
    // default access of View, the third with allowFiles and the fourth with allowTunnels. The
    // third row shows that one project at Interact does not bring the second flag back, since only
    // the default counts.
    const Case cases[] = {
        {"everything allowed", policyWith(AccessLevel::Interact), {true, true, true, true}},
        {"no screen", noScreen, {false, true, true, true}},
        {"view by default, one project interact", policyWith(AccessLevel::View, {{"A", AccessLevel::Interact}}),
         {true, false, true, true}},
        {"no files, no tunnels", noFilesNoTunnels, {true, true, false, false}},
    };
    AmbrelProtocol::HostInfo info;
    info.deviceName = "Proxy";
    info.capabilities = {true, true, true, true};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SessionProjects recorded;
        const auto narrowed = filtered(RPCMethod::HostInfo, info, row.policy, recorded);
        EXPECT_EQ(narrowed.capabilities, row.expected);
        EXPECT_EQ(narrowed.deviceName, "Proxy");
    }
    // A capability the Proxy withholds stays off.
    info.capabilities = {false, false, false, false};
    SessionProjects recorded;
    // Full access would permit each capability, so this shows that the filter only takes away and
    // does not grant.
    EXPECT_EQ(filtered(RPCMethod::HostInfo, info, policyWith(AccessLevel::Full), recorded).capabilities, info.capabilities);
}

TEST(ReplyFilter, HidesProjectsAndSessionsAndLowersLevelsInOrder)
{
    // Each project ends at the lower of its own level and the policy's: D goes from Full to
    // Interact, A from Full to View, and B stays at Interact although the policy says Full. C is
    // not listed, falls to Hidden and drops out. The input order D, C, A, B is unsorted on purpose
    // of the check: the answer must read D, A, B.
    const DevicePolicy policy = policyWith(
        AccessLevel::Hidden, {{"A", AccessLevel::View}, {"B", AccessLevel::Full}, {"D", AccessLevel::Interact}});
    AmbrelProtocol::HostInfo info;
    info.projects = {project("D", AccessLevel::Full), project("C", AccessLevel::Full), project("A", AccessLevel::Full),
        project("B", AccessLevel::Interact)};
    // The stale entry for s-old names another project, so the list below has to overwrite it
    // rather than merely add to the map.
    SessionProjects recorded{{"s-old", "Z"}};
    EXPECT_EQ(filtered(RPCMethod::HostInfo, info, policy, recorded).projects,
        (std::vector<AmbrelProtocol::ProjectInfo>{
            project("D", AccessLevel::Interact), project("A", AccessLevel::View), project("B", AccessLevel::Interact)}));

    auto session = [](std::string id, std::string projectID, AccessLevel access) {
        AmbrelProtocol::SessionSummary summary;
        summary.id = std::move(id);
        summary.projectId = std::move(projectID);
        summary.access = access;
        return summary;
    };
    AmbrelProtocol::SessionsListResult list{{session("s1", "B", AccessLevel::Interact), session("s2", "C", AccessLevel::Full),
        session("s3", "A", AccessLevel::Full), session("s-old", "D", AccessLevel::Full)}};
    EXPECT_EQ(filtered(RPCMethod::SessionsList, list, policy, recorded).sessions,
        (std::vector<AmbrelProtocol::SessionSummary>{session("s1", "B", AccessLevel::Interact),
            session("s3", "A", AccessLevel::View), session("s-old", "D", AccessLevel::Interact)}));
    // s2 belongs to the hidden project C and must leave no entry, while s-old now points to D
    // instead of Z.
    EXPECT_EQ(recorded, (SessionProjects{{"s1", "B"}, {"s3", "A"}, {"s-old", "D"}}));
}

TEST(ReplyFilter, NarrowsStaticSitesByTheFilesSwitch)
{
    const AmbrelProtocol::PortInfo port{3000, "node", 42, std::nullopt, true};
    const AmbrelProtocol::StaticSiteInfo siteA{"A", "A", "index.html"};
    const AmbrelProtocol::StaticSiteInfo siteB{"B", "B", "docs/index.html"};
    const AmbrelProtocol::PortsListResult ports{{port}, std::vector{siteA, siteB}};
    // With View as the default, site A stays visible without an entry of its own and only B is
    // hidden.
    DevicePolicy hiddenB = policyWith(AccessLevel::View, {{"B", AccessLevel::Hidden}});
    DevicePolicy noFiles = hiddenB;
    noFiles.allowFiles = false;
    SessionProjects recorded;

    EXPECT_EQ(filtered(RPCMethod::PortsList, ports, hiddenB, recorded),
        (AmbrelProtocol::PortsListResult{{port}, std::vector{siteA}}));
    // Turning files off empties the site list but keeps it present, and the port stays listed.
    EXPECT_EQ(filtered(RPCMethod::PortsList, ports, noFiles, recorded),
        (AmbrelProtocol::PortsListResult{{port}, std::vector<AmbrelProtocol::StaticSiteInfo>{}}));
    const AmbrelProtocol::PortsListResult withoutSites{{port}, std::nullopt};
    // The raw document is inspected here because an absent list must stay absent, not turn into an
    // empty one.
    const RPCResponse answer = filterReply(RPCMethod::PortsList, "phone-1",
        RPCResponse{"proxy-1", AmbrelProtocol::wire(withoutSites), std::nullopt}, noFiles, recorded);
    EXPECT_FALSE(answer.result->document().contains("staticSites"));
}

TEST(ReplyFilter, PassesOtherAnswersAndAnswersUnreadableOnesWithAnError)
{
    const DevicePolicy policy = policyWith(AccessLevel::Hidden, {{"A", AccessLevel::View}});
    SessionProjects recorded;
    const RPCResponse refused{"proxy-1", std::nullopt, RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "No")};
    EXPECT_EQ(filterReply(RPCMethod::HostInfo, "phone-1", refused, policy, recorded), refused);
    // Project B is hidden under this policy, yet the SessionSync answer must come back unchanged:
    // the filter does not narrow this method.
    const RPCResponse sync{"proxy-1", JSONValue::object({{"session", JSONValue::object({{"projectId", "B"}})}}), std::nullopt};
    EXPECT_EQ(filterReply(RPCMethod::SessionSync, "phone-1", sync, policy, recorded), sync);

    // Without a projectId the session cannot be decoded, so the whole answer is replaced by an
    // Unavailable error instead of being passed on unfiltered.
    const auto sessionWithoutProject = JSONValue::object({{"id", "s1"}});
    const RPCResponse unreadable{
        "proxy-1", JSONValue::object({{"sessions", JSONValue::array({sessionWithoutProject})}}), std::nullopt};
    const RPCResponse answer = filterReply(RPCMethod::SessionsList, "phone-1", unreadable, policy, recorded);
    EXPECT_EQ(answer.id, "phone-1");
    EXPECT_FALSE(answer.result);
    EXPECT_EQ(answer.error->code, RPCErrorInfo::Code::Unavailable);
    EXPECT_FALSE(answer.error->message.empty());
    // s1 has an id, but an answer that fails to decode must not leave a partial record behind.
    EXPECT_TRUE(recorded.empty());
}

} // namespace ReplyFilterTests
