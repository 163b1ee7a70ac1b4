// Approving pairing requests against the fake service: a Client Mac's workspace folder or VM
// on a Proxy, the rollback of a refused confirmation, and the plain confirmation of a Client.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "AsyncTestSupport.hpp"
#include "CommandOutput.hpp"
#include "FakeTart.hpp"
#include "Platform/AtomicFile.hpp"
#include "RelayModelHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace AppModelPairingApprovalTests {

using namespace RelayModelHarness;
namespace fs = std::filesystem;

namespace {

const std::string clientId = RoutingHarness::clientA;
const std::string linkSentence = "The workspace directory must not contain symbolic links.";

// The request of the Client Mac `clientId` to pair with this Mac.
Pairing pairingRequest(const std::string& macId)
{
    // The id "P-1" has to match the confirmation path scripted below, otherwise the fake service
    // would have no prepared answer.
    return makePairing("P-1", macId, RoutingHarness::clientMac(clientId), PairingStatus::Pending, false);
}

// Scripts the service's answer to this Mac's confirmation: the pairing, active, or a refusal.
void scriptConfirmation(TestSupport::FakeService& fake, const std::string& macId, MacRole role, bool refuse = false)
{
    // The message in this body is what the user is later expected to see, so the refusal test
    // compares it word for word.
    if (refuse) {
        fake.script({{"method", "POST"}, {"path", "/v1/pairings/P-1/confirm"}, {"status", 403},
            {"body", {{"error", {{"code", "forbidden"}, {"message", "This pairing cannot be confirmed."}}}}}});
        return;
    }
    // The record describes the same Client Mac as the request, and the answer pairs it with this
    // Mac in the given role.
    const TestSupport::TestDevice client{clientId, "Client", DeviceKind::Mac, MacRole::Client};
    fake.script({{"method", "POST"}, {"path", "/v1/pairings/P-1/confirm"},
        {"body", pairingRecord("P-1", thisMacRecord(macId, role), deviceRecord(client))}});
}

// Runs a command and removes one trailing newline, so that "700\n" from stat can be compared with
// "700". Output without a newline is returned unchanged.
std::string shell(const std::string& command)
{
    const std::string output = TestSupport::commandOutput(command);
    return output.ends_with('\n') ? output.substr(0, output.size() - 1) : output;
}

// jq's raw answer to a filter of the host configuration file.
std::string hostFile(const fs::path& folder, const std::string& filter)
{
    // The filter stands in single quotes for the shell, so it may contain double quotes but no
    // single ones. Raw output prints strings without their quotes, and a missing value prints as
    // null.
    return shell("jq -r '" + filter + "' '" + (folder / "host.json").string() + "'");
}

// Runs the approval on the main strand and returns when it has finished. Without a VM name, a
// Proxy gives a Client Mac a workspace folder instead.
asio::awaitable<void> approve(RelayModel& relay, Pairing pairing, bool fullAccess, std::optional<std::string> vm)
{
    co_await relay.onMain(relay.model.approvePairing(std::move(pairing), fullAccess, std::move(vm)));
}

// Reads the model directly, so the tests call it inside relay.read while other threads are
// running.
std::optional<std::string> lastError(RelayModel& relay)
{
    return relay.model.lastError().get();
}

} // namespace

// Approving a Client on a Proxy creates a folder for that Client alone and records it in the
// policy. Approving the same Client again may change its access but must keep the binding.
TEST(AppModelPairingApproval, AProxyGivesTheClientItsOwnPrivateWorkspaceAndKeepsItsRevisionOnApprovingAgain)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    const fs::path dataRoot = folder.path() / "data";
    fs::create_directory(dataRoot);
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // The data root is redirected into the temporary folder, so the workspace is not created
        // among the user's real data.
        RelayModel relay(executor, folder.path(), fake, MacRole::Proxy, std::nullopt, {},
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.dataRoot = dataRoot; });
        const std::string macId = co_await relay.signIn();
        // The answer has to be scripted before the approval, which sends the confirmation while it
        // runs.
        scriptConfirmation(fake, macId, MacRole::Proxy);
        co_await approve(relay, pairingRequest(macId), false, std::nullopt);
        EXPECT_EQ(co_await relay.read([&] { return lastError(relay); }), std::nullopt);

        // The folder is named after the SHA-256 of the Client's id, worked out here with a
        // separate tool. printf is used because a trailing newline, as echo adds, would change the
        // hash.
        const std::string name = shell("printf %s '" + clientId + "' | sha256sum | cut -d' ' -f1");
        const fs::path workspace = dataRoot / "client-workspaces" / name;
        // Mode 700 gives access to the owner and to no other user of the computer.
        EXPECT_EQ(shell("stat -c %a '" + workspace.string() + "'"), "700");
        const std::string policy = ".policies[\"" + clientId + "\"]";
        EXPECT_EQ(hostFile(folder.path(), policy + ".executionWorkspace.workspacePath"), workspace.string());
        // Approval without full access means viewing without control, with screen, tunnels and
        // files allowed. The last false shows that no VM was bound beside the workspace.
        EXPECT_EQ(hostFile(folder.path(), policy + " | [.defaultAccess, .allowScreen, .allowControl, .allowTunnels, "
                                                   ".allowFiles, has(\"executionVM\")] | @csv"),
            "\"view\",true,false,true,true,false");
        // Kept for comparison after the second approval; a binding that was made anew would be
        // expected to carry another revision.
        const std::string revision = hostFile(folder.path(), policy + ".executionWorkspace.revision");
        EXPECT_EQ(co_await relay.read([&] { return relay.model.pairing().pairings.get().size(); }), 1U);

        // Full access this time: the policy changes, the workspace binding does not.
        scriptConfirmation(fake, macId, MacRole::Proxy);
        co_await approve(relay, pairingRequest(macId), true, std::nullopt);
        // The same revision shows that the existing binding was kept, though the policy around it
        // was rewritten.
        EXPECT_EQ(hostFile(folder.path(), policy + ".executionWorkspace.revision"), revision);
        EXPECT_EQ(hostFile(folder.path(), policy + " | [.defaultAccess, .allowControl] | @csv"), "\"full\",true");
        co_await relay.finish();
    });
}

// A data root that passes through a symbolic link is refused before a folder is made, the
// configuration is changed or the service is asked.
TEST(AppModelPairingApproval, ADataRootReachedThroughALinkIsRefusedAndNothingIsMade)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    const fs::path real = folder.path() / "real";
    fs::create_directory(real);
    // The link leads to an existing folder, so the refusal must come from the link itself and not
    // from a missing target.
    fs::create_directory_symlink(real, folder.path() / "link");
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake, MacRole::Proxy, std::nullopt, {},
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.dataRoot = folder.path() / "link"; });
        const std::string macId = co_await relay.signIn();
        // Taken after sign-in, so that whatever sign-in may write is not mistaken for an effect of
        // the approval.
        const std::string before = TestSupport::readFile(folder.path() / "host.json");
        co_await approve(relay, pairingRequest(macId), true, std::nullopt);
        EXPECT_EQ(co_await relay.read([&] { return lastError(relay); }), linkSentence);
        // Looks through the real path: a workspace made by way of the link would have appeared
        // here.
        EXPECT_FALSE(fs::exists(real / "client-workspaces"));
        EXPECT_EQ(TestSupport::readFile(folder.path() / "host.json"), before);
        // The workspace is prepared before the confirmation, so a refusal here leaves the pairing
        // unconfirmed at the service.
        EXPECT_TRUE(fake.requests("POST", "/v1/pairings/P-1/confirm").empty());
        co_await relay.finish();
    });
}

// If the policy cannot be written, the approval must end there: a readable error, the old
// configuration on disk and in memory, and no confirmation sent.
TEST(AppModelPairingApproval, AnApprovalThatCannotBeSavedIsRefusedInWordsAndNothingChanges)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    const fs::path dataRoot = folder.path() / "data";
    fs::create_directory(dataRoot);
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake, MacRole::Proxy, std::nullopt, {},
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.dataRoot = dataRoot; });
        const std::string macId = co_await relay.signIn();
        // The service is ready to accept, so an absent request below shows that the model stopped
        // by itself.
        scriptConfirmation(fake, macId, MacRole::Proxy);
        const std::string before = TestSupport::readFile(folder.path() / "host.json");
        {
            // Writes fail with EIO only while this object lives. The block ends it straight after
            // the approval, so later writes work again.
            const Platform::InjectedWriteFailure failing(EIO);
            co_await approve(relay, pairingRequest(macId), true, std::nullopt);
        }
        EXPECT_EQ(co_await relay.read([&] { return lastError(relay); }),
            "The disk of this computer reported a read or write error, so the change could not be saved. Check the "
            "disk in Disks, then try again.");
        EXPECT_EQ(TestSupport::readFile(folder.path() / "host.json"), before);
        // The policy in memory must match the file; a leftover entry would grant access that was
        // never saved or confirmed.
        EXPECT_FALSE(co_await relay.read([&] { return relay.model.host().config()->policies.contains(clientId); }));
        EXPECT_TRUE(fake.requests("POST", "/v1/pairings/P-1/confirm").empty());
        co_await relay.finish();
    });
}

// The new policy is saved before the service is asked, so a refusal has to undo a change that is
// already on disk.
TEST(AppModelPairingApproval, ARefusedConfirmationPutsThePreviousPolicyBackByteForByte)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    // The Client had a VM before; the approval would give it a workspace.
    Ambrel::Host::DevicePolicy earlier;
    // These values differ from what a full approval would set: interact instead of full access, no
    // tunnels, and a VM instead of a workspace. A partial restoration would therefore be visible.
    earlier.defaultAccess = AmbrelProtocol::AccessLevel::Interact;
    earlier.allowTunnels = false;
    earlier.executionVM = AmbrelProtocol::ExecutionVMBinding::make("old-vm", "3C2A1B0D-0000-4000-8000-00000000ABCD",
        "5D3C2B1A-0000-4000-8000-000000000001", "/Users/admin/AmbrelWorkspace", "6E4D3C2B-0000-4000-8000-000000000002");
    Ambrel::Host::HostConfig config;
    config.policies[clientId] = earlier;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake, MacRole::Proxy, std::nullopt, config,
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.dataRoot = folder.path(); });
        const std::string macId = co_await relay.signIn();
        // This snapshot already contains the earlier policy as the store writes it, which makes a
        // comparison of the whole text possible.
        const std::string before = TestSupport::readFile(folder.path() / "host.json");
        // The last argument makes the service answer the confirmation with its refusal.
        scriptConfirmation(fake, macId, MacRole::Proxy, true);
        co_await approve(relay, pairingRequest(macId), true, std::nullopt);
        // The service's own sentence reaches the user unchanged.
        EXPECT_EQ(co_await relay.read([&] { return lastError(relay); }), "This pairing cannot be confirmed.");
        EXPECT_EQ(TestSupport::readFile(folder.path() / "host.json"), before);
        // The file and the configuration in memory are restored separately, so both are checked.
        EXPECT_EQ(co_await relay.read([&] { return relay.model.host().config()->policies.at(clientId); }), earlier);
        co_await relay.finish();
    });
}

// A VM may belong to one Client at a time, and it is recognised by its guest id without regard to
// letter case. When the other Client gives it up, the same request succeeds.
TEST(AppModelPairingApproval, AVMHeldByAnotherClientInOtherLetterCaseIsRefusedAndAFreeOneIsBound)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    const TestSupport::FakeTart tart;
    // Written in lower case on purpose; the binding at the end is expected to hold it in upper
    // case.
    const std::string hardware = "3c2a1b0d-0000-4000-8000-00000000abcd";
    const std::string guest = "5D3C2B1A-0000-4000-8000-0000000000FF";
    // The VM's ioreg and the identity it made on an earlier run.
    TestSupport::writeFile(tart.state() / "ioreg",
        "#!/bin/sh\ncat <<'EOF'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
        "<key>IOPlatformUUID</key><string>"
            + hardware + "</string></dict></array></plist>\nEOF\n");
    // The file is a shell script standing in for the real tool, so it needs permission to be
    // executed.
    fs::permissions(tart.state() / "ioreg", fs::perms::owner_all);
    const fs::path identity = tart.guestHome() / "Library/Application Support/AmbrelExecution";
    fs::create_directories(identity);
    fs::permissions(identity, fs::perms::owner_all);
    // With an identity already present in the guest, the id the model finds is known in advance
    // and can be given to the other Client as well.
    TestSupport::writeFile(identity / "instance-id", guest);

    // The name and the hardware id differ from those of vm1, so the guest id is the one thing that
    // can reveal that both are the same machine.
    Ambrel::Host::DevicePolicy other;
    other.executionVM = AmbrelProtocol::ExecutionVMBinding::make(
        "renamed-vm", "7F000000-0000-4000-8000-000000000000", guest, "/Users/admin/AmbrelWorkspace", "R");
    // Assigned after make, so the stored id is in lower case whatever make does with its
    // arguments.
    other.executionVM->guestID = "5d3c2b1a-0000-4000-8000-0000000000ff";
    Ambrel::Host::HostConfig config;
    config.policies[RoutingHarness::clientB] = other;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake, MacRole::Proxy, std::nullopt, config,
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.tart = tart.setup(); });
        const std::string macId = co_await relay.signIn();
        // No confirmation is scripted for this attempt, because it must fail before the service is
        // asked.
        co_await approve(relay, pairingRequest(macId), true, std::string("vm1"));
        EXPECT_EQ(co_await relay.read([&] { return lastError(relay); }),
            "The execution VM is already assigned to another Client.");
        // The refused Client must not be left with a policy, not even one without a VM.
        EXPECT_EQ(hostFile(folder.path(), ".policies | has(\"" + clientId + "\")"), "false");

        // Once the other Client lets the VM go, this one gets it.
        co_await relay.read([&] {
            relay.model.host().removePolicy(RoutingHarness::clientB);
            relay.model.clearLastError();
            return true;
        });
        scriptConfirmation(fake, macId, MacRole::Proxy);
        co_await approve(relay, pairingRequest(macId), true, std::string("vm1"));
        EXPECT_EQ(co_await relay.read([&] { return lastError(relay); }), std::nullopt);
        const std::string binding = ".policies[\"" + clientId + "\"].executionVM";
        // The guest id appears as the VM reports it, the hardware id in upper case, and the path
        // is the one inside the guest.
        EXPECT_EQ(hostFile(folder.path(), binding + " | [.vmName, .guestID, .hardwareUUID, .workspacePath] | @csv"),
            "\"vm1\",\"" + guest + "\",\"3C2A1B0D-0000-4000-8000-00000000ABCD\",\"/Users/admin/AmbrelWorkspace\"");
        // The revision is not known beforehand, so its form is checked: 36 characters from
        // upper-case hexadecimal digits and dashes.
        EXPECT_EQ(hostFile(folder.path(), binding + ".revision | test(\"^[0-9A-F-]{36}$\")"), "true");
        co_await relay.finish();
    });
}

// A Mac in the Client role passes the confirmation on and does nothing more: no policy is written
// and no workspace is made.
TEST(AppModelPairingApproval, AClientOnlyConfirms)
{
    TestSupport::FakeService fake;
    TestSupport::TemporaryFolder folder;
    const fs::path dataRoot = folder.path() / "data";
    fs::create_directory(dataRoot);
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        RelayModel relay(executor, folder.path(), fake, MacRole::Client, ClientExecutionMode::Local, {},
            std::make_shared<Platform::InMemorySecretStorage>(),
            [&](Ambrel::App::AppModelServices& services) { services.dataRoot = dataRoot; });
        const std::string macId = co_await relay.signIn();
        // The request comes from a phone and not from a Client Mac, as in the other tests here.
        const Pairing phone = makePairing("P-1", macId, RoutingHarness::phoneDevice(), PairingStatus::Pending, false);
        const TestSupport::TestDevice phoneDevice{RoutingHarness::phone, "Phone", DeviceKind::IOS};
        // The service answers that the pairing is still pending, which must count as a success and
        // not as a refusal.
        fake.script({{"method", "POST"}, {"path", "/v1/pairings/P-1/confirm"},
            {"body", pairingRecord("P-1", thisMacRecord(macId), deviceRecord(phoneDevice), "pending")}});
        co_await approve(relay, phone, false, std::nullopt);
        EXPECT_EQ(fake.requests("POST", "/v1/pairings/P-1/confirm").size(), 1U);
        // The expectations run on the main strand in one go, so they all describe the same moment.
        co_await relay.read([&] {
            EXPECT_EQ(relay.model.lastError().get(), std::nullopt);
            EXPECT_TRUE(relay.model.host().config()->policies.empty());
            EXPECT_EQ(relay.model.pairing().pairings.get().size(), 1U);
            return true;
        });
        // The data root was given to the model and is writable, so its being empty shows that no
        // workspace was prepared.
        EXPECT_TRUE(fs::is_empty(dataRoot));
        co_await relay.finish();
    });
}

} // namespace AppModelPairingApprovalTests
