/*
 * Checks previews, tunnels and port listing by sending one request at a time through run, which
 * returns the response together with the log of service calls. webConfig creates the folders on
 * disk along with the matching policies, so it has to run before a server is started in one of
 * them. Tests prepare the fakes through the hook given to run, either by marking a folder as
 * served or by changing the policy while a call is in progress. The tunnel test also starts real
 * server processes, because ownership there depends on the folder a process works in.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"
#include "GrantServiceFakes.hpp"

#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace HostControllerWebTests {

using namespace DispatchHarness;
using namespace GrantServiceFakes;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;
using Code = RPCErrorInfo::Code;

namespace {

// Shared by both workspace bindings, so in the overlap case the two differ by path alone.
constexpr const char* revision = "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a";

// A plain HTTP server of the fixture script working in `folder`.
class FolderServer {
public:
    // Does not return until the server has reported ready, so a test can use the port at once. The
    // working folder is what later decides whether the server belongs to a workspace.
    explicit FolderServer(const std::filesystem::path& folder)
        : child_(Platform::ChildProcessOptions{.executable = "/usr/bin/python3",
            .arguments = {TestSupport::fixturePath("serve-ports.py").string(), "plain"},
            .workingFolder = folder})
    {
        // The first word of the output is read just to get past it; the number after it is the
        // port.
        std::istringstream lines(TestSupport::readUntil(child_.output().get(), "ready\n"));
        std::string kind;
        lines >> kind >> port;
    }

    std::int64_t port = 0;

private:
    // Held as a member so that the process belongs to this object; the tunnel test keeps its
    // servers in scope until its last request.
    Platform::ChildProcess child_;
};

// Every file gets the same HTML text, notes.txt included, so a refusal of that file comes from its
// name and not from its content.
void writeFile(const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "<html></html>";
}

// A direct phone's project "site" with pages, hidden pages and a text file, a second project
// the phone cannot see, and the workspace gateway's project "app" inside its Proxy workspace.
Ambrel::Host::HostConfig webConfig(const std::filesystem::path& folder)
{
    // The names cover separate rules: a default page, an upper-case short extension, a hidden
    // folder at the top and one deeper down. b.html exists so that "a/../b.html" is refused for
    // its form and not because the target is missing.
    for (const char* page : {"index.html", "docs/a.HTM", ".well/x.html", "a/.b/c.html", "b.html", "notes.txt"})
        writeFile(folder / "site" / page);
    // Left without an index.html; the test that previews "app" adds one itself.
    std::filesystem::create_directories(folder / "workspace" / "app");
    writeFile(folder / "outside" / "page.html");
    // The link has an allowed name and leads to a real page, so following it is what shows that it
    // leaves the project.
    std::filesystem::create_symlink(folder / "outside" / "page.html", folder / "site" / "out.html");

    Ambrel::Host::HostConfig config;
    config.workspacePath = (folder / "default").string();
    config.projects.push_back(project("site", "Site", folder / "site"));
    config.projects.push_back(project("secret", "Secret", folder / "secret"));
    // Its path names the Client's folder, which is not created here. Forwarded requests for "app"
    // use the folder of that name inside the workspace.
    config.projects.push_back(project("app", "App", folder / "client-app", workspaceGateway));
    Ambrel::Host::DevicePolicy phone;
    // Hides one project by name. "site" has no entry, so it follows defaultAccess, which a later
    // test lowers to View.
    phone.projectAccess["secret"] = AccessLevel::Hidden;
    config.policies[phoneID] = phone;
    Ambrel::Host::DevicePolicy workspace;
    workspace.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{revision, (folder / "workspace").string()};
    config.policies[workspaceGateway] = workspace;
    return config;
}

std::string json(const auto& record)
{
    return AmbrelProtocol::wire(record).compactString();
}

// Leaving staticOnly out is different from passing true: a direct phone then gets the development
// server. The path is likewise left out when absent, which asks for the default page.
std::string previewParams(std::optional<std::string> path, std::optional<bool> staticOnly = true)
{
    return json(AmbrelProtocol::PreviewStartParams{"site", std::move(path), staticOnly});
}

// The tunnel id is fixed at 7, which is the 7 in the expected "tunnel.open" and "tunnel.close"
// entries.
std::string tunnelParams(std::int64_t port)
{
    return json(AmbrelProtocol::TunnelOpenParams{port, 7});
}

// Gives no value for a refused request or a missing kind, so the comparison in the caller fails
// cleanly instead of reading an absent result.
std::optional<std::string> kind(const RPCResponse& response)
{
    if (!response.result)
        return std::nullopt;
    const auto value = (*response.result)["kind"];
    return value ? value->stringValue() : std::nullopt;
}

} // namespace

// Each row asks for a static preview of "site" and expects either the served page or a refusal
// made before a service is called.
TEST(HostControllerWeb, StaticPreviewServesOnlyVisibleHTMLPagesOfTheFolder)
{
    TestSupport::TemporaryFolder folder;
    const auto config = webConfig(folder.path());
    const std::string choose = "Choose an HTML page inside this project.";
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> served; // Absent: refused with `error`.
        RPCErrorInfo error;
    };
    // For example, "docs/a.HTM" is served as "/docs/a.HTM", with a slash in front and its case
    // kept. Hidden, non-HTML and missing pages share one sentence, while "a/../b.html" and the
    // outside link each get their own.
    const Case cases[] = {
        {std::nullopt, "/index.html", {}},
        {"docs/a.HTM", "/docs/a.HTM", {}},
        {".well/x.html", std::nullopt, {Code::Invalid, choose}},
        {"a/.b/c.html", std::nullopt, {Code::Invalid, choose}},
        {"notes.txt", std::nullopt, {Code::Invalid, choose}},
        {"missing.html", std::nullopt, {Code::Invalid, choose}},
        {"a/../b.html", std::nullopt, {Code::Invalid, "Invalid path"}},
        {"out.html", std::nullopt, {Code::Forbidden, "The path is outside the project folder"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.path.value_or("(no path)"));
        const auto [response, calls]
            = run(folder.path(), config, device(phoneID), request("w-1", RPCMethod::PreviewStart, previewParams(row.path)));
        if (!row.served) {
            expectError(response, row.error.code, row.error.message);
            // The streamed part is evaluated when the check fails, which means the list is not
            // empty and front() is valid.
            EXPECT_TRUE(calls.empty()) << calls.front();
            continue;
        }
        ASSERT_FALSE(response.error) << response.error->message;
        EXPECT_EQ(response.result,
            AmbrelProtocol::wire(AmbrelProtocol::PreviewInfo{9000, *row.served, "static", {}, {}, {}, {}}));
        // The running sites are listed before a port is requested. A request that starts a server
        // can then be told from one that finds it running.
        EXPECT_EQ(calls, (std::vector<std::string>{"site.portInfos", "site.port site"}));
    }
}

// Sends preview.start with varying requesters and policies, and uses the call log to see which
// server was chosen.
TEST(HostControllerWeb, PreviewStartChoosesTheServerAndItsChecksByRequester)
{
    TestSupport::TemporaryFolder folder;
    auto config = webConfig(folder.path());
    // The request for "app" names no page, so the default one has to exist in the workspace.
    writeFile(folder.path() / "workspace" / "app" / "index.html");
    auto noFiles = config;
    // Each variant is a separate copy with one setting changed, so a refusal can be traced to that
    // setting.
    noFiles.policies[phoneID].allowFiles = false;
    auto viewOnly = config;
    viewOnly.policies[phoneID].defaultAccess = AccessLevel::View;

    const auto appParams = json(AmbrelProtocol::PreviewStartParams{"app", std::nullopt, std::nullopt});
    // No static flag from a direct phone: the log holds the development server's start alone, with
    // no site call.
    const auto [development, developmentCalls] = run(folder.path(), config, device(phoneID),
        request("w-2", RPCMethod::PreviewStart, previewParams("docs/a.HTM", std::nullopt)));
    EXPECT_EQ(developmentCalls, (std::vector<std::string>{"preview.start site docs/a.HTM"}));
    EXPECT_EQ(kind(development), "web");

    const auto [forwarded, forwardedCalls]
        = run(folder.path(), config, device(via(workspaceGateway)), request("w-3", RPCMethod::PreviewStart, appParams));
    ASSERT_FALSE(forwarded.error) << forwarded.error->message;
    EXPECT_EQ(kind(forwarded), "static");
    // Nothing in the params asked for a static preview; being forwarded was enough to get one.
    EXPECT_EQ(forwardedCalls, (std::vector<std::string>{"site.portInfos", "site.port app"}));

    const auto [withoutFiles, withoutFilesCalls] = run(
        folder.path(), noFiles, device(phoneID), request("w-4", RPCMethod::PreviewStart, previewParams(std::nullopt)));
    // A static preview hands out project files, so it also depends on file access, and the refusal
    // comes before a service is called.
    expectError(withoutFiles, Code::Forbidden, "File browsing is turned off on this Mac");
    EXPECT_TRUE(withoutFilesCalls.empty());

    // With View access the static preview succeeds, and the same phone is refused the development
    // server just below. The two requests differ in the static flag alone.
    const auto [staticView, staticViewCalls] = run(
        folder.path(), viewOnly, device(phoneID), request("w-5", RPCMethod::PreviewStart, previewParams(std::nullopt)));
    EXPECT_FALSE(staticView.error);
    const auto [serverView, serverViewCalls] = run(folder.path(), viewOnly, device(phoneID),
        request("w-6", RPCMethod::PreviewStart, previewParams(std::nullopt, std::nullopt)));
    expectError(serverView, Code::Forbidden, "You don't have access to this project on this Mac");
}

TEST(HostControllerWeb, PolicyChangeDuringAStaticStartStopsOnlyAServerThisRequestStarted)
{
    TestSupport::TemporaryFolder folder;
    const auto config = webConfig(folder.path());
    // Both runs end with the same refusal; what differs is whether the server must be stopped
    // afterwards.
    for (const bool runningBefore : {false, true}) {
        SCOPED_TRACE(runningBefore ? "server already running" : "server started by the request");
        const auto [response, calls] = run(folder.path(), config, device(phoneID),
            request("w-7", RPCMethod::PreviewStart, previewParams(std::nullopt)), [&](Harness& harness, GrantServices& grants) {
                // Marks the folder as served before the request, so its site is already running
                // when the request looks.
                if (runningBefore)
                    grants.sites->served[folder.path() / "site"] = 9100;
                // Runs while the port is being requested, after the request was admitted and
                // before it is answered.
                grants.sites->duringPort = [&harness] {
                    harness.store.update([](Ambrel::Host::HostConfig& current) {
                        // "other" is not a configured project and the access to "site" stays as it
                        // was. This change to the phone's policy still refuses the preview.
                        current.policies[phoneID].projectAccess["other"] = AccessLevel::Full;
                    });
                };
            });
        expectError(response, Code::Forbidden, "Preview permissions changed.");
        std::vector<std::string> expected{"site.portInfos", "site.port site"};
        // Stopping a server that was running before would cut off whoever was already using it.
        if (!runningBefore)
            expected.push_back("site.stop site");
        EXPECT_EQ(calls, expected);
    }
}

// Uses two real servers, one working inside the workspace and one beside it, to test who may open
// a tunnel to which port.
TEST(HostControllerWeb, WorkspaceTunnelsReachOnlyServersOfTheWorkspace)
{
    TestSupport::TemporaryFolder folder;
    const auto config = webConfig(folder.path());
    // webConfig has already created both working folders; a server cannot start in one that does
    // not exist.
    FolderServer inside(folder.path() / "workspace" / "app");
    FolderServer outside(folder.path() / "outside");
    const auto requester = device(via(workspaceGateway));
    const std::string tunnelOpen = "tunnel.open " + requester.id + " 7 :";

    const auto [refused, refusedCalls]
        = run(folder.path(), config, requester, request("t-1", RPCMethod::TunnelOpen, tunnelParams(outside.port)));
    expectError(refused, Code::Forbidden, "This port is not owned by a server in your Proxy workspace.");
    // The static sites are asked first and do not know the port. No tunnel.open follows, so the
    // refusal came before a tunnel was opened.
    EXPECT_EQ(refusedCalls, (std::vector<std::string>{"site.isServing " + std::to_string(outside.port)}));

    const auto [opened, openedCalls]
        = run(folder.path(), config, requester, request("t-2", RPCMethod::TunnelOpen, tunnelParams(inside.port)));
    EXPECT_EQ(opened, (RPCResponse{"t-2", AmbrelProtocol::wire(AmbrelProtocol::Empty{}), std::nullopt}));
    // Looks at the last entry alone: the tunnel must be opened for this requester with id 7 and
    // the inside server's port.
    EXPECT_EQ(openedCalls.back(), tunnelOpen + std::to_string(inside.port));

    // A static site of the workspace is owned although no process works there.
    const auto [site, siteCalls] = run(folder.path(), config, requester,
        request("t-3", RPCMethod::TunnelOpen, tunnelParams(outside.port)), [&](Harness&, GrantServices& grants) {
            // Reuses the outside server's port, which was refused a moment ago, so the site entry
            // is the one thing that can make it acceptable. The cast keeps the value, since a TCP
            // port fits in 16 bits.
            grants.sites->served[folder.path() / "workspace" / "app"] = static_cast<std::uint16_t>(outside.port);
        });
    EXPECT_FALSE(site.error);
    EXPECT_EQ(siteCalls,
        (std::vector<std::string>{"site.isServing " + std::to_string(outside.port), tunnelOpen + std::to_string(outside.port)}));

    // The workspace's port list holds its own servers only.
    const auto [listed, listedCalls] = run(folder.path(), config, requester, request("t-7", RPCMethod::PortsList));
    ASSERT_TRUE(listed.result);
    std::vector<std::int64_t> ports;
    // Compares port numbers alone, because the other details of an entry depend on the running
    // process.
    for (const auto& info : AmbrelProtocol::wireDecode<AmbrelProtocol::PortsListResult>(*listed.result).ports)
        ports.push_back(info.port);
    // The outside server is still running here, so its absence shows filtering and not a server
    // that has ended.
    EXPECT_EQ(ports, (std::vector<std::int64_t>{inside.port}));

    // A direct phone may reach any port.
    const auto [direct, directCalls]
        = run(folder.path(), config, device(phoneID), request("t-4", RPCMethod::TunnelOpen, tunnelParams(outside.port)));
    EXPECT_FALSE(direct.error);
    // No "site.isServing" entry comes first: the ownership question is put for workspace
    // requesters, not for this phone.
    EXPECT_EQ(directCalls, (std::vector<std::string>{"tunnel.open " + std::string(phoneID) + " 7 :" + std::to_string(outside.port)}));
}

// Withdraws the permission while the tunnel is being opened, and expects both a refusal and the
// removal of the tunnel.
TEST(HostControllerWeb, TunnelOpenedWhileItsPermissionEndsIsClosedAgain)
{
    TestSupport::TemporaryFolder folder;
    const auto config = webConfig(folder.path());
    for (const std::string& requester : {std::string(phoneID), via(workspaceGateway)}) {
        SCOPED_TRACE(requester);
        const bool forwarded = requester != phoneID;
        const auto [response, calls] = run(folder.path(), config, device(requester),
            request("t-5", RPCMethod::TunnelOpen, tunnelParams(9000)), [&](Harness& harness, GrantServices& grants) {
                // Lets the forwarded requester pass the ownership check on port 9000 without a
                // real server behind it.
                grants.sites->served[folder.path() / "workspace" / "app"] = 9000;
                grants.tunnels->duringOpen = [&harness, forwarded] {
                    harness.store.update([&](Ambrel::Host::HostConfig& current) {
                        // A forwarded requester's policy is stored under its gateway's id, not
                        // under the combined id that the request carries.
                        current.policies[forwarded ? workspaceGateway : phoneID].allowTunnels = false;
                    });
                };
            });
        expectError(response, Code::Forbidden, "Port forwarding permission or workspace changed.");
        // Guards the back() below, and asks for at least the opening and the closing of the
        // tunnel.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.back(), "tunnel.close " + requester + " 7");
    }

    // Closing a tunnel that does not exist succeeds.
    const auto [closed, closedCalls]
        = run(folder.path(), config, device(phoneID), request("t-6", RPCMethod::TunnelClose, R"({"tunnelId":42})"));
    EXPECT_FALSE(closed.error);
    // Id 42 was not opened in this run, yet the close is still passed on and reported as a
    // success.
    EXPECT_EQ(closedCalls, (std::vector<std::string>{"tunnel.close " + std::string(phoneID) + " 42"}));
}

// Lists ports twice with the same site running, once with file access and once without.
TEST(HostControllerWeb, PortsListShowsStaticSitesOnlyWithFileAccess)
{
    TestSupport::TemporaryFolder folder;
    auto config = webConfig(folder.path());
    auto noFiles = config;
    noFiles.policies[phoneID].allowFiles = false;
    for (const bool files : {true, false}) {
        SCOPED_TRACE(files ? "files allowed" : "files off");
        const auto [response, calls] = run(folder.path(), files ? config : noFiles, device(phoneID),
            request("p-1", RPCMethod::PortsList), [&](Harness&, GrantServices& grants) {
                // Served in both runs, so file access is the one difference between them.
                grants.sites->served[folder.path() / "site"] = 9000;
            });
        ASSERT_FALSE(response.error) << response.error->message;
        const auto result = AmbrelProtocol::wireDecode<AmbrelProtocol::PortsListResult>(*response.result);
        ASSERT_FALSE(result.ports.empty());
        // Expected even with files off: the running site stays in the port list. Entries before it
        // are not checked, so other servers may be listed ahead.
        EXPECT_EQ(result.ports.back(), (AmbrelProtocol::PortInfo{9000, "Ambrel Static Website", 1, "site", true}));
        std::vector<AmbrelProtocol::StaticSiteInfo> expected;
        // Without file access the list must be empty. With it, "secret" is missing because it is
        // hidden from this phone, and "app" because it belongs to the gateway.
        if (files)
            expected = {{"workspace", "Workspace", "index.html"}, {"site", "Site", "index.html"}};
        EXPECT_EQ(result.staticSites, expected);
    }
}

// Goes through the requests that need the web permission and those that do not, then through the
// workspace overlap check.
TEST(HostControllerWeb, WebRequestsFollowTheirPermissionsAndEnvironment)
{
    TestSupport::TemporaryFolder folder;
    auto config = webConfig(folder.path());
    config.policies[phoneID].allowTunnels = false;
    const std::string offMessage = "Web preview is turned off on this Mac";
    for (const RPCMethod method : {RPCMethod::PortsList, RPCMethod::TunnelOpen, RPCMethod::PreviewStart}) {
        // Valid params for the tunnel and preview requests leave the permission as the reason for
        // the refusal; the empty log shows that port 80 is not contacted.
        const auto params = method == RPCMethod::TunnelOpen ? tunnelParams(80) : previewParams(std::nullopt);
        const auto [response, calls] = run(folder.path(), config, device(phoneID), request("p-2", method, params));
        expectError(response, Code::Forbidden, offMessage);
        EXPECT_TRUE(calls.empty());
    }

    // Logs and stop need no web permission; a forwarded requester reads no development log.
    const auto appParams = json(AmbrelProtocol::PreviewStartParams{"app", std::nullopt, std::nullopt});
    const auto [logs, logsCalls]
        = run(folder.path(), config, device(phoneID), request("p-3", RPCMethod::PreviewLogs, previewParams(std::nullopt)));
    // The phone's allowTunnels is still off here, and the development log is returned all the
    // same.
    EXPECT_EQ(logs.result, Foundation::JSONValue::object({{"text", "ready on 5173\n"}}));
    const auto [forwardedLogs, forwardedLogsCalls]
        = run(folder.path(), config, device(via(workspaceGateway)), request("p-4", RPCMethod::PreviewLogs, appParams));
    // The forwarded requester gets a successful answer with empty text, not an error, and the
    // empty call log shows that the log was not even read.
    EXPECT_EQ(forwardedLogs.result, Foundation::JSONValue::object({{"text", ""}}));
    EXPECT_TRUE(forwardedLogsCalls.empty());
    const auto [stopped, stoppedCalls]
        = run(folder.path(), config, device(phoneID), request("p-5", RPCMethod::PreviewStop, previewParams(std::nullopt)));
    EXPECT_FALSE(stopped.error);
    // The request does not say which kind of server is running, so both are told to stop, the
    // static site first.
    EXPECT_EQ(stoppedCalls, (std::vector<std::string>{"site.stop site", "preview.stop site"}));
    const auto [forwardedStop, forwardedStopCalls]
        = run(folder.path(), config, device(via(workspaceGateway)), request("p-6", RPCMethod::PreviewStop, appParams));
    // A forwarded project gets static previews, so there is just the site to stop and no
    // preview.stop follows.
    EXPECT_EQ(forwardedStopCalls, (std::vector<std::string>{"site.stop app"}));

    // A workspace that another Client's overlaps is refused before anything runs.
    auto overlapping = config;
    // The second workspace lies inside the first, so this shows that nesting counts as overlap and
    // not just two equal paths.
    overlapping.policies[gateway].executionWorkspace
        = AmbrelProtocol::ExecutionWorkspaceBinding{revision, (folder.path() / "workspace" / "app").string()};
    const auto [overlap, overlapCalls]
        = run(folder.path(), overlapping, device(via(workspaceGateway)), request("p-7", RPCMethod::PortsList));
    // The refused requester is the one with the outer workspace, although its own entry has not
    // changed.
    expectError(overlap, Code::Forbidden, "Proxy workspaces cannot overlap between Clients.");
    EXPECT_TRUE(overlapCalls.empty());
}

} // namespace HostControllerWebTests
