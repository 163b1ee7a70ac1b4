/*
 * Drives a real controller through the dispatch harness and checks what comes back: the answer's
 * id, its result or exact error, and the calls that reached the fakes. One table covers which
 * requester may ask for what and where a screen request goes, a second how a thrown failure
 * becomes an error the client can show. The last test changes the host configuration while the
 * dispatcher and the session registry are in use, and checks that both follow it. Coroutines run
 * on three threads, so the work that belongs to the store or the registry is put on its strand
 * first.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "ACP/JSONRPCError.hpp"
#include "DispatchHarness.hpp"

#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"
#include "Platform/UserFacingError.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <filesystem>
#include <optional>
#include <system_error>
#include <stdexcept>
#include <string>
#include <vector>

namespace HostControllerTests {

using namespace DispatchHarness;
using AmbrelClient::DeviceKind;
using AmbrelProtocol::MacRole;
using Ambrel::Host::ClientExecutionMode;
using Code = RPCErrorInfo::Code;

namespace {

// Key of the one policy with a desktop binding, so requests from this device are the ones that
// reach the fake desktop.
const std::string desktopPhone = "phone-desk";

// Encodes through the protocol's own wire coding, so a row's parameters decode as real ones would.
// Passing nullopt gives a request that names no desktop.
std::string screenStart(std::optional<std::string> desktopID)
{
    AmbrelProtocol::ScreenStartParams params;
    params.desktopID = std::move(desktopID);
    return AmbrelProtocol::wire(params).compactString();
}

// Sets the desktop id alone and leaves the other fields at their defaults. That is enough here,
// because the row that uses it is refused before the input itself matters.
std::string screenInput(std::optional<std::string> desktopID)
{
    AmbrelProtocol::ScreenInputParams params;
    params.desktopID = std::move(desktopID);
    return AmbrelProtocol::wire(params).compactString();
}

// Gateway A has no execution binding; the workspace gateway works in a Proxy workspace alone;
// the desktop phone's screen requests go to a VM desktop, viewing allowed but not control.
Ambrel::Host::HostConfig routingConfig(const std::filesystem::path& folder)
{
    Ambrel::Host::HostConfig config;
    Ambrel::Host::DevicePolicy open;
    config.policies[gateway] = open;
    Ambrel::Host::DevicePolicy workspace;
    // The workspace path lies under the test's temporary folder, so the binding names no folder
    // outside it.
    workspace.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{
        "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a", (folder / "workspace").string()};
    config.policies[workspaceGateway] = workspace;
    Ambrel::Host::DevicePolicy desk;
    // The second value is the desktop id a request must name. The input row sends the same
    // "desk-1", so its refusal comes from the missing control right and not from a mismatch.
    desk.desktopVM = Ambrel::Host::GuestDesktopBinding{"vm-1", "desk-1"};
    // Viewing stays possible: with this policy screen.list is answered by the desktop while
    // screen.input is refused.
    desk.allowControl = false;
    config.policies[desktopPhone] = desk;
    return config;
}

} // namespace

// Each row sends a single request to a fresh controller and expects either a refusal with an empty
// call log or the guest desktop's answer with one logged call.
TEST(HostControllerAdmission, RefusesOrRoutesBeforeAnyHandlerWithTheRequestsID)
{
    // Code and sentence are both compared, so rewording a refusal in the controller means changing
    // it here too.
    const RPCErrorInfo localDisabled{Code::Unavailable,
        "Local execution is disabled. Select Local Agents explicitly to use this Mac, or connect in Proxy mode."};
    const RPCErrorInfo proxyOnly{Code::Forbidden, "Proxy only accepts requests forwarded by a Client Mac."};
    const RPCErrorInfo phonesOnly{Code::Forbidden, "Local mode only accepts paired phones."};
    const RPCErrorInfo noCapability{Code::Unavailable,
        "This capability is not yet available inside the execution VM. Host execution is disabled."};
    // Doubles as proof that a request got past the execution gate: a gated ports.list gets the
    // capability refusal, an admitted one gets this.
    const RPCErrorInfo notYet{Code::Unavailable, "This request isn't available on this Mac yet."};
    const RPCErrorInfo notSameVM{
        Code::Unavailable, "The desktop is not bound to the same execution VM. Host control is disabled."};
    const RPCErrorInfo desktopDisabled{Code::Forbidden, "Remote desktop access is disabled on this Mac."};
    // Expected in both directions: a bound phone that names no desktop, and an unbound phone that
    // names one.
    const RPCErrorInfo bindingChanged{Code::Forbidden, "Desktop binding changed. Refresh the screen list."};
    const RPCErrorInfo internal{Code::InternalError, "The Mac couldn't complete the request."};
    // A screen.list that fails to decode tells the client which field was wrong, while a
    // screen.start that fails to decode gets the general internal sentence.
    const RPCErrorInfo badScreenList{
        Code::Invalid, "Invalid parameters: thumbnailWidth: Expected a number but found a string."};
    const RPCErrorInfo focusThroughLease{Code::Invalid, "Focus the window through the current desktop control lease."};
    const RPCErrorInfo nested{Code::Forbidden, "Nested proxy requests are not allowed."};

    struct Case {
        const char* name;
        MacRole role;
        std::optional<ClientExecutionMode> mode;
        AmbrelClient::Device requester;
        RPCMethod method;
        std::string params;
        std::optional<RPCErrorInfo> refusal; // Absent: the guest desktop answers.
        // The complete log, in order. An empty list therefore asserts that no logged fake was
        // touched.
        std::vector<std::string> calls;
    };
    const auto local = std::optional(ClientExecutionMode::Local);
    const auto proxy = MacRole::Proxy;
    const auto client = MacRole::Client;
    // Neighbouring rows differ in one respect, to pin down which condition decides. For example,
    // the workspace gateway's origin is refused cron.list but passes the gate for ports.list, and
    // the plain gateway's origin is refused that same ports.list. The mode counts for the Client
    // role: without Local it refuses even a paired phone, whereas the Proxy rows carry no mode and
    // are judged by requester and bindings.
    const Case cases[] = {
        {"no mode chosen", client, std::nullopt, device("phone-1"), RPCMethod::HostInfo, "{}", localDisabled, {}},
        {"proxy mode on a Client", client, ClientExecutionMode::Proxy, device("phone-1"), RPCMethod::HostInfo, "{}",
            localDisabled, {}},
        {"Proxy role, direct phone", proxy, std::nullopt, device("phone-1"), RPCMethod::HostInfo, "{}", proxyOnly, {}},
        {"Client role, a Mac", client, local, device("mac-1", DeviceKind::Mac), RPCMethod::HostInfo, "{}",
            phonesOnly, {}},
        {"Client role, a forwarded-form phone", client, local, device(via(gateway)), RPCMethod::HostInfo, "{}",
            phonesOnly, {}},
        {"forwarded cron.list", proxy, std::nullopt, device(via(workspaceGateway)), RPCMethod::CronList, "{}",
            noCapability, {}},
        {"forwarded ports.list without a workspace", proxy, std::nullopt, device(via(gateway)), RPCMethod::PortsList,
            "{}", noCapability, {}},
        {"workspace-only ports.list passes the gate", proxy, std::nullopt, device(via(workspaceGateway)),
            RPCMethod::PortsList, "{}", notYet, {}},
        {"direct ports.list is never gated", client, local, device("phone-1"), RPCMethod::PortsList, "{}", notYet, {}},
        {"forwarded screen.list without bindings", proxy, std::nullopt, device(via(gateway)), RPCMethod::ScreenList,
            R"({"thumbnailWidth":200})", notSameVM, {}},
        {"workspace-only screen.focus reaches the local handler", proxy, std::nullopt, device(via(workspaceGateway)),
            RPCMethod::ScreenFocus, R"({"windowId":1})", focusThroughLease, {}},
        {"desktop-bound screen.list", client, local, device(desktopPhone), RPCMethod::ScreenList,
            R"({"thumbnailWidth":200})", std::nullopt, {"desktop.handle screen.list phone-desk vm-1"}},
        {"desktop-bound screen.input without control", client, local, device(desktopPhone), RPCMethod::ScreenInput,
            screenInput("desk-1"), desktopDisabled, {}},
        {"desktop-bound screen.start without a desktop id", client, local, device(desktopPhone),
            RPCMethod::ScreenStart, screenStart(std::nullopt), bindingChanged, {}},
        {"screen.start with a desktop id but no binding", client, local, device("phone-1"), RPCMethod::ScreenStart,
            screenStart("desk-1"), bindingChanged, {}},
        {"undecodable screen.start", client, local, device("phone-1"), RPCMethod::ScreenStart, R"({"desktopID":5})",
            internal, {}},
        {"bad screen.list", client, local, device("phone-1"), RPCMethod::ScreenList, R"({"thumbnailWidth":"wide"})",
            badScreenList, {}},
        {"screen.focus without a binding", client, local, device("phone-1"), RPCMethod::ScreenFocus,
            R"({"windowId":1})", focusThroughLease, {}},
        {"proxy.request", client, local, device("phone-1"), RPCMethod::ProxyRequest, "{}", nested, {}},
        {"proxy.detach", proxy, std::nullopt, device(via(gateway)), RPCMethod::ProxyDetach, "{}", nested, {}},
    };
    TestSupport::TemporaryFolder folder;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The lambda captures the row and the folder by reference, which holds because the run
        // hands back its result before the loop moves on.
        const auto [response, calls] = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor)
            -> asio::awaitable<std::pair<RPCResponse, std::vector<std::string>>> {
            // A new harness for each row starts with an empty log, so calls can't leak from one
            // row into the next.
            Harness harness(executor, folder.path(), row.role, row.mode, routingConfig(folder.path()));
            auto answered = co_await harness.handle(request("r-7", row.method, row.params), row.requester);
            // The log is copied into the pair because the harness ends with this coroutine.
            co_return std::pair(std::move(answered), harness.log.calls());
        });
        // Checked for refusals as well, since a client can only match an answer to its request by
        // the id.
        EXPECT_EQ(response.id, "r-7");
        EXPECT_EQ(calls, row.calls);
        // No refusal means the bound desktop answered; its result is checked here and the error
        // checks below are skipped.
        if (!row.refusal) {
            EXPECT_EQ(response.result, Foundation::JSONValue::object({{"desktopID", "desk-1"}}));
            EXPECT_FALSE(response.error);
            continue;
        }
        EXPECT_FALSE(response.result);
        // The message is read only when there is an error, so a row that wrongly succeeds reports
        // "no error" instead of reading an empty optional.
        EXPECT_EQ(response.error, row.refusal) << (response.error ? response.error->message : "no error");
    }
}

// Makes the fake desktop throw and checks the translation: protocol errors pass through,
// user-facing ones keep their sentence, known system and component errors get a fitting one, and
// the rest is replaced so that internal details don't reach the client.
TEST(HostControllerFailures, AnswersInternalWithTheUsersSentenceOrAGeneralOne)
{
    struct Case {
        const char* name;
        // An exception_ptr keeps the exception's real type, so one column can hold unrelated
        // classes and the controller still sees each as it was thrown.
        std::exception_ptr failure;
        RPCErrorInfo expected;
    };
    // System errors are told apart by their error code; the full-disk row throws the derived
    // filesystem_error, whose path must not appear in the answer. The three component rows share
    // the code -32000, so only their message separates a path refusal (Forbidden), a missing file
    // (NotFound) and anything else (InternalError).
    const Case cases[] = {
        {"protocol error unchanged", std::make_exception_ptr(RPCErrorInfo(Code::Timeout, "The VM did not answer.")),
            RPCErrorInfo(Code::Timeout, "The VM did not answer.")},
        {"user-facing sentence", std::make_exception_ptr(Platform::UserFacingError("The VM is asleep.")),
            RPCErrorInfo(Code::InternalError, "The VM is asleep.")},
        {"anything else", std::make_exception_ptr(std::runtime_error("socket: broken pipe")),
            RPCErrorInfo(Code::InternalError, "The Mac couldn't complete the request.")},
        {"a full disk", std::make_exception_ptr(std::filesystem::filesystem_error("write", "/home/u/.local/x",
                            std::make_error_code(std::errc::no_space_on_device))),
            RPCErrorInfo(Code::InternalError, "The disk of this computer is full. Free some space on it, then try again.")},
        {"a missing file", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory))),
            RPCErrorInfo(Code::NotFound, "File not found")},
        {"a read-only disk", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::read_only_file_system))),
            RPCErrorInfo(Code::InternalError, "The disk of this computer is read-only, so the change could not be saved. "
                                              "Make it writable, then try again.")},
        {"a failing disk", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))),
            RPCErrorInfo(Code::InternalError, "The disk of this computer reported a read or write error, so the change "
                                              "could not be saved. Check the disk in Disks, then try again.")},
        {"another system error", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused))),
            RPCErrorInfo(Code::InternalError, "The Mac couldn't complete the request.")},
        {"the component's path refusal", std::make_exception_ptr(ACP::JSONRPCError(-32000, "The path is outside the project.")),
            RPCErrorInfo(Code::Forbidden, "The path is outside the project folder")},
        {"the component's missing file", std::make_exception_ptr(ACP::JSONRPCError(-32000, "File not found")),
            RPCErrorInfo(Code::NotFound, "File not found")},
        {"another component error", std::make_exception_ptr(ACP::JSONRPCError(-32000, "Git failed.")),
            RPCErrorInfo(Code::InternalError, "The Mac couldn't complete the request.")},
    };
    TestSupport::TemporaryFolder folder;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const RPCResponse response = TestSupport::runOnThreads(3, [&](asio::any_io_executor executor)
            -> asio::awaitable<RPCResponse> {
            // Client role, Local mode and the desktop-bound phone together make screen.list reach
            // the fake desktop; with another combination the request could be refused before the
            // failure is thrown.
            Harness harness(executor, folder.path(), MacRole::Client, ClientExecutionMode::Local,
                routingConfig(folder.path()));
            // Must be set before the request is handled, as the desktop throws it while answering.
            harness.desktop->failure = row.failure;
            co_return co_await harness.handle(
                request("r-9", RPCMethod::ScreenList, R"({"thumbnailWidth":200})"), device(desktopPhone));
        });
        // Comparing the whole response also asserts that the id is kept and that no result
        // accompanies the error.
        EXPECT_EQ(response, (RPCResponse{"r-9", std::nullopt, row.expected}));
    }
}

// The dispatcher and the session registry read one snapshot, which the store replaces before it
// tells anyone: neither sees the old policy once the change has returned, nor while the
// observers run.
TEST(HostController, SeesAHostChangeTogetherWithTheSessions)
{
    using namespace asio::experimental::awaitable_operators;
    TestSupport::TemporaryFolder folder;
    const auto projectFolder = folder.path() / "project";
    // The project needs a real folder, so that a listing fails for lack of permission and not
    // because the path is missing.
    std::filesystem::create_directories(projectFolder);
    Ambrel::Host::HostConfig initial;
    initial.projects.push_back(Ambrel::Host::Project{"p1", "One", projectFolder.string(), std::nullopt, {}, std::nullopt});
    // The last field ties this project to the gateway, which is what makes its sessions depend on
    // that gateway's workspace binding.
    initial.projects.push_back(Ambrel::Host::Project{"gp", "Two", "/client/gp", std::nullopt, {}, gateway});
    // Access to the project is granted from the start, leaving allowFiles as the only switch that
    // decides the listing.
    initial.policies[phoneID].projectAccess["p1"] = AmbrelProtocol::AccessLevel::View;
    initial.policies[phoneID].allowFiles = false;
    initial.policies[gateway] = Ambrel::Host::DevicePolicy{};
    const AmbrelProtocol::ExecutionWorkspaceBinding binding{
        "1d5c7a9e-2b4f-4c6d-8e0a-3f5b7d9c1e2a", (folder.path() / "workspace").string()};
    // The exact refusal expected while the gateway is unbound.
    const std::string noBinding
        = "Enable a dedicated Proxy workspace or bind an execution VM for this Client in Proxy settings.";

    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        Harness harness(executor, folder.path(), MacRole::Client, ClientExecutionMode::Local, initial);
        const auto sessions = harness.sessions;
        co_await Platform::onStrand(sessions->strand(), sessions->setCurrentUserId("user-1"));
        // Whether each reader sees files allowed and the gateway bound, as the readers read.
        const auto dispatcherSees = [&]() -> asio::awaitable<bool> {
            // An awaitable does nothing until it is awaited and can be awaited once, hence the
            // move below.
            auto listing = harness.handle(request("r-1", RPCMethod::FilesList, R"({"projectId":"p1","path":""})"),
                device(phoneID));
            const RPCResponse response = co_await std::move(listing);
            co_return !response.error;
        };
        // Tries to create a session for the gateway's project: success means the registry saw the
        // binding, and the expected refusal means it didn't.
        const auto sessionsSee = [&]() -> asio::awaitable<bool> {
            try {
                auto creating = sessions->createSession("gp", "copilot", std::string(gateway), {});
                co_await Platform::onStrand(sessions->strand(), std::move(creating));
            } catch (const std::exception& error) {
                // Without this check, any unrelated failure would pass as "binding not seen" in
                // the rounds that switch it off.
                EXPECT_EQ(error.what(), noBinding);
                co_return false;
            }
            co_return true;
        };
        // First what the store's snapshot showed, second what the registry's configuration showed,
        // taken at the same notification.
        std::vector<std::pair<bool, bool>> seenByObservers;
        const auto enabledIn = [&](const Ambrel::Host::HostConfig& config) {
            return config.policy(phoneID).allowFiles && config.policy(gateway).executionWorkspace.has_value();
        };
        // The closure is a temporary that the coroutine reads its captures through; awaiting it in
        // this same expression keeps it alive until the coroutine ends.
        co_await Platform::onStrand(harness.main, [&]() -> asio::awaitable<void> {
            harness.store.addObserver([&] {
                seenByObservers.emplace_back(
                    enabledIn(*harness.store.snapshot()->get()), enabledIn(*sessions->config()->get()));
            });
            co_return;
        }());

        for (int round = 0; round < 8; ++round) {
            // Even rounds switch on and odd ones off, so every round is a real change and a stale
            // reader gives the wrong answer.
            const bool enabled = round % 2 == 0;
            co_await Platform::onStrand(harness.main, [&]() -> asio::awaitable<void> {
                // Both settings change in one update, so observers are told once a round and never
                // find one switched without the other.
                harness.store.update([&](Ambrel::Host::HostConfig& config) {
                    config.policies[phoneID].allowFiles = enabled;
                    if (enabled)
                        config.policies[gateway].executionWorkspace = binding;
                    else
                        config.policies[gateway].executionWorkspace.reset();
                });
                co_return;
            }());
            // This && comes from Asio's awaitable operators: it runs both reads concurrently and
            // waits for both. A false from the first doesn't skip the second.
            const auto [dispatcher, session] = co_await (dispatcherSees() && sessionsSee());
            EXPECT_EQ(dispatcher, enabled) << "round " << round;
            EXPECT_EQ(session, enabled) << "round " << round;
        }

        // A value shown without being kept reaches the readers the same way.
        Ambrel::Host::HostConfig shown = *harness.store.config();
        // Round 7 left both settings off, so switching them on here is again visible to both
        // readers.
        shown.policies[phoneID].allowFiles = true;
        shown.policies[gateway].executionWorkspace = binding;
        co_await Platform::onStrand(harness.main, [&]() -> asio::awaitable<void> {
            harness.store.setConfig(shown);
            co_return;
        }());
        const auto [dispatcher, session] = co_await (dispatcherSees() && sessionsSee());
        EXPECT_TRUE(dispatcher);
        EXPECT_TRUE(session);

        // Eight rounds plus the shown value give nine notifications. A pair such as {true, false}
        // would mean the registry lagged behind the store while observers ran.
        const std::vector<std::pair<bool, bool>> expected{{true, true}, {false, false}, {true, true}, {false, false},
            {true, true}, {false, false}, {true, true}, {false, false}, {true, true}};
        EXPECT_EQ(seenByObservers, expected);
        // The registry is shut down on its own strand after its last use and before the harness
        // goes away.
        co_await Platform::onStrand(sessions->strand(), sessions->shutdown());
    });
}

} // namespace HostControllerTests
