/*
 * Drives the setup model for VMs, Xcodes and runtimes against a scripted tart, temporary
 * application folders and panels that answer from a list, then reads the model's observable
 * values. Input that can be refused at once sets the status during the call itself; other work
 * runs as one operation at a time, so the tests call harness.settle() before they look at its
 * outcome. Tart's behaviour is changed between steps through named settings such as list-exit,
 * which stay in force until they are set again or cleared. The recorded tart calls and panel
 * requests show what was not attempted.
 */
#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "ProxyEnvironmentHarness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ProxyEnvironmentSetupTests {

using Ambrel::Execution::OpenPanelRequest;
using Ambrel::Execution::ProxyEnvironmentSetup;
using AmbrelProtocol::RPCErrorInfo;
using TestSupport::ProxyEnvironmentHarness;
using VM = Ambrel::Execution::TartDesktopRuntime::VM;
namespace fs = std::filesystem;

const std::string nameRule = "Choose a VM name using letters, numbers, dashes and underscores.";
// Ends in a blank because tart's error output is appended directly, as in "installation. disk
// gone".
const std::string listFailed
    = "Tart could not list local VMs. Open Settings → Advanced → Proxy Environment to check the installation. ";
const std::string imported = "Existing VM imported. Bind it to this Client under Devices & Permissions. Its "
                             "application and sign-in data remain in the imported disk.";

// An operation that notes that it ran and then ends as told.
ProxyEnvironmentSetup::Operation noting(int& runs, std::exception_ptr failure = nullptr)
{
    // The counter is captured by reference and must outlive the operation. The captures live in
    // the closure rather than in the coroutine frame, so the closure also has to stay alive until
    // the coroutine ends.
    return [&runs, failure]() -> asio::awaitable<void> {
        // Counted before the failure is thrown, so a failing operation still counts as run.
        ++runs;
        // A null exception_ptr tests false, which makes success the default.
        if (failure)
            std::rethrow_exception(failure);
        // Needed even though nothing is awaited: without it the lambda would not be a coroutine
        // and would end without returning its awaitable.
        co_return;
    };
}

TEST(ProxyEnvironmentSetup, TheClientRoleChangesNothingButTheRevealOfAnExistingTart)
{
    ProxyEnvironmentHarness harness;
    // Passing false selects the Client role; the other tests take the default.
    auto model = harness.model(false);
    int runs = 0;
    model->perform("Working…", noting(runs));
    harness.refresh(*model);
    model->importVM("vm3");
    model->importRuntime();
    harness.settle();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->status.get(), std::nullopt);
    EXPECT_FALSE(model->tartInstalled.get());
    EXPECT_TRUE(model->vms.get().empty());
    EXPECT_TRUE(model->xcodes.get().empty());
    EXPECT_TRUE(harness.panels->requests.empty());
    // Even the refresh started no tart process, so the empty lists above are not the result of a
    // failed listing.
    EXPECT_TRUE(harness.tart.calls().empty());

    // An empty folder at the managed path is enough to count as an installation.
    fs::create_directories(model->managedTartApplicationURL());
    // No settle follows: the reveal and the status both happen during the call.
    model->installTart();
    EXPECT_EQ(harness.panels->revealed, std::vector<fs::path>{model->managedTartApplicationURL()});
    EXPECT_EQ(model->status.get(),
        "A managed Tart installation already exists. Update it in Finder without replacing VM disks.");
}

TEST(ProxyEnvironmentSetup, RunsOneOperationAtATimeAndShowsItsOutcome)
{
    ProxyEnvironmentHarness harness;
    auto model = harness.model();
    std::vector<bool> busyChanges;
    model->busy.observe([&] { busyChanges.push_back(model->busy.get()); });
    int first = 0;
    int second = 0;
    // Still pending when the next line runs, which is what makes the second call meet a busy
    // model.
    model->perform("First…", noting(first, std::make_exception_ptr(RPCErrorInfo(RPCErrorInfo::Code::Invalid, "No."))));
    model->perform("Second…", noting(second));
    EXPECT_TRUE(model->busy.get());
    EXPECT_EQ(model->status.get(), "First…");
    harness.settle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0) << "dropped while busy";
    EXPECT_EQ(model->status.get(), "No.");
    // One rise and one fall: the dropped call neither toggled the flag nor ran later from a queue.
    EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));

    // Reuses the second counter, so a count of 1 afterwards also proves that the dropped operation
    // never ran late. An ordinary exception shows its what() text, just as RPCErrorInfo shows its
    // message.
    model->perform("Third…", noting(second, std::make_exception_ptr(std::runtime_error("Disk full"))));
    harness.settle();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(model->status.get(), "Disk full");
    EXPECT_FALSE(model->busy.get());
}

TEST(ProxyEnvironmentSetup, RefreshWithoutTartOrWithAFailingListShowsNoVMs)
{
    ProxyEnvironmentHarness harness;
    auto setup = harness.setup();
    // Replaces the environment with a PATH whose one folder was never created, so no tart can be
    // found.
    setup.runtime.environment = {{"PATH", (harness.tart.folder() / "nowhere").string()}};
    auto withoutTart = harness.model(setup);
    // A stale selection, set so that the refresh has something to clear.
    withoutTart->selectedVM.set("vm1");
    harness.refresh(*withoutTart);
    EXPECT_FALSE(withoutTart->tartInstalled.get());
    EXPECT_TRUE(withoutTart->vms.get().empty());
    EXPECT_EQ(withoutTart->selectedVM.get(), "");
    // A missing Tart is a normal state and not an error, so no status appears.
    EXPECT_EQ(withoutTart->status.get(), std::nullopt);

    auto model = harness.model();
    harness.refresh(*model);
    EXPECT_TRUE(model->tartInstalled.get());
    EXPECT_EQ(model->vms.get(), (std::vector<VM>{{"vm1", true}, {"vm2", false}}));
    EXPECT_EQ(model->selectedVM.get(), "vm1");

    // The same model has just listed two VMs, so the checks below show that a failing list drops
    // the old entries and the selection instead of keeping them.
    harness.tart.set("list-exit", "1");
    harness.tart.set("list-stderr", "disk gone");
    harness.refresh(*model);
    EXPECT_TRUE(model->vms.get().empty());
    EXPECT_EQ(model->selectedVM.get(), "");
    EXPECT_EQ(model->status.get(), listFailed + "disk gone");
}

TEST(ProxyEnvironmentSetup, RefreshListsXcodesInPathOrderAndKeepsSelectionsThatStillExist)
{
    ProxyEnvironmentHarness harness;
    const auto host = harness.hostApplications();
    const auto home = harness.homeApplications();
    TestSupport::makeXcodeBundle(host / "Xcode.app");
    TestSupport::makeXcodeBundle(host / "Xcode-beta.app");
    TestSupport::makeXcodeBundle(home / "Xcode.app");
    TestSupport::makeXcodeBundle(host / "Tools"); // not an application bundle
    // The path inside the bundle is right, but the file lacks the execute permission, so this
    // bundle must stay out of the list.
    TestSupport::writeFile(host / "CommandLineTools.app/Contents/Developer/usr/bin/xcodebuild", "not executable");
    auto model = harness.model();
    int vmNotices = 0;
    model->vms.observe([&] { ++vmNotices; });
    int statusNotices = 0;
    model->status.observe([&] { ++statusNotices; });

    auto refresh = [&] { harness.refresh(*model); };
    refresh();
    // Xcode-beta.app comes before Xcode.app because '-' (0x2D) sorts before '.' (0x2E).
    EXPECT_EQ(model->xcodes.get(), (std::vector<fs::path>{host / "Xcode-beta.app", host / "Xcode.app", home / "Xcode.app"}));
    // With nothing selected before, the first entry in path order is taken.
    EXPECT_EQ(model->selectedXcode.get(), (host / "Xcode-beta.app").string());

    // Both selections are moved off the first entry; otherwise keeping a selection would look the
    // same as falling back to the first.
    model->selectedXcode.set((home / "Xcode.app").string());
    model->selectedVM.set("vm2");
    // vm0 now leads the list, so a fallback to the first VM would show up as vm0.
    harness.tart.set("list.json", R"([{"Name":"vm0","Running":false},{"Name":"vm1","Running":true},)"
                                  R"({"Name":"vm2","Running":false}])");
    refresh();
    EXPECT_EQ(model->selectedXcode.get(), (home / "Xcode.app").string());
    EXPECT_EQ(model->selectedVM.get(), "vm2") << "kept though another VM came before it";
    EXPECT_EQ(vmNotices, 2) << "every assignment of the VM list notifies";
    // A refresh that succeeds leaves the status alone, so it cannot wipe the message of an earlier
    // operation.
    EXPECT_EQ(statusNotices, 0);

    // Both selected items vanish here, and each selection falls back to the first entry left.
    fs::remove_all(home / "Xcode.app");
    harness.tart.set("list.json", R"([{"Name":"vm1","Running":true}])");
    refresh();
    EXPECT_EQ(model->selectedXcode.get(), (host / "Xcode-beta.app").string());
    EXPECT_EQ(model->selectedVM.get(), "vm1");

    fs::remove_all(host);
    refresh();
    EXPECT_TRUE(model->xcodes.get().empty());
    EXPECT_EQ(model->selectedXcode.get(), "");
}

TEST(ProxyEnvironmentSetup, AppliesTheVMNameRule)
{
    // Surrounding whitespace is trimmed before the check, and 64 characters is the longest name
    // accepted. A dash is allowed inside a name but not at its start, and a letter outside ASCII
    // is refused: the fifth entry is one accented letter in two UTF-8 bytes.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {std::string(64, 'a'), std::string(64, 'a')},
        {"  vm_2-B\n", "vm_2-B"},
        {std::string(65, 'a'), std::nullopt},
        {"a b", std::nullopt},
        {"\xC3\xA9", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"-x", std::nullopt},
        {"a/b", std::nullopt},
    };
    for (const auto& [entered, expected] : cases) {
        SCOPED_TRACE(entered);
        EXPECT_EQ(ProxyEnvironmentSetup::validVMName(entered), expected);
    }

    ProxyEnvironmentHarness harness;
    auto model = harness.model();
    for (const std::string& refused : std::vector<std::string>{"a b", "-x", "   ", std::string(65, 'a')}) {
        // The status can be read without settling because a bad name is refused before any
        // operation starts.
        model->importVM(refused);
        EXPECT_EQ(model->status.get(), nameRule);
    }
    EXPECT_TRUE(harness.panels->requests.empty()) << "no chooser for a refused name";
    // Clears the rule text left by the loop; otherwise the check for an untouched status below
    // would fail.
    model->status.set(std::nullopt);
    // No answer was queued for the panel, which counts as cancelling it. The blanks around the
    // name do not get it refused.
    model->importVM(" vm3 ");
    harness.settle();
    ASSERT_EQ(harness.panels->requests.size(), 1u);
    EXPECT_EQ(harness.panels->requests[0].prompt, "Import Existing VM");
    EXPECT_EQ(harness.panels->requests[0].kind, OpenPanelRequest::Kind::VMArchive);
    EXPECT_EQ(model->status.get(), std::nullopt) << "a cancelled panel changes nothing";
    // Tart is asked for its VMs only after an archive has been chosen, so cancelling costs no
    // process.
    EXPECT_TRUE(harness.tart.calls().empty());
}

TEST(ProxyEnvironmentSetup, ImportsAnArchiveUnderANewNameOnly)
{
    ProxyEnvironmentHarness harness;
    auto model = harness.model();
    const auto archive = harness.tart.folder() / "disk.tvm";
    TestSupport::writeFile(archive, "disk");
    const std::string list = "list --source local --format json";

    // Each panel uses up one answer, so the list is filled again before every import.
    harness.panels->answers = {archive};
    model->importVM("vm1");
    harness.settle();
    EXPECT_EQ(model->status.get(),
        "That VM name already exists. Choose another name; existing disks are never replaced.");
    // The model was never refreshed, so its own VM list was still empty; the clash was found
    // through the one listing that the import makes itself.
    EXPECT_EQ(harness.tart.calls(), std::vector<std::string>{list}) << "refused before tart import";

    harness.tart.set("import-exit", "1");
    harness.panels->answers = {archive};
    model->importVM("VM1");
    harness.settle();
    EXPECT_EQ(model->status.get(), "VM import failed. Check free disk space and the archive. ")
        << "a different case is another name; empty error output keeps the trailing blank";
    // Of these 500 characters only the last 200 reach the status, so all the x characters are cut
    // and the y characters remain.
    harness.tart.set("import-stderr", std::string(300, 'x') + std::string(200, 'y'));
    harness.panels->answers = {archive};
    model->importVM("VM1");
    harness.settle();
    EXPECT_EQ(model->status.get(), "VM import failed. Check free disk space and the archive. " + std::string(200, 'y'));

    // Only the exit status is reset. The error output is still set, and a successful import
    // ignores it.
    harness.tart.clear("import-exit");
    harness.panels->answers = {archive};
    model->importVM("VM1");
    harness.settle();
    EXPECT_EQ(model->status.get(), imported);
    EXPECT_EQ(model->selectedVM.get(), "VM1");
    EXPECT_EQ(model->vms.get(), (std::vector<VM>{{"vm1", true}, {"vm2", false}, {"VM1", false}}));
    // The import is the last call but one, because the VMs are listed again after it to pick up
    // the new entry.
    EXPECT_EQ(harness.tart.calls().at(harness.tart.calls().size() - 2), "import " + archive.string() + " VM1");
    EXPECT_FALSE(model->busy.get());
}

TEST(ProxyEnvironmentSetup, ChoosesOnlyCompleteXcodesAndListsEachOnce)
{
    ProxyEnvironmentHarness harness;
    auto model = harness.model();
    TestSupport::makeXcodeBundle(harness.hostApplications() / "Xcode.app");
    harness.refresh(*model);
    const auto elsewhere = harness.tart.folder() / "elsewhere/Alpha.app";
    TestSupport::makeXcodeBundle(elsewhere);
    const auto tools = harness.tart.folder() / "elsewhere/CommandLineTools.app";
    // Named like an application but without an xcodebuild inside, which is what gets it refused.
    fs::create_directories(tools);

    // One answer for each of the three chooseXcode calls below, used in this order.
    harness.panels->answers = {tools, elsewhere, elsewhere};
    model->chooseXcode();
    harness.settle();
    EXPECT_EQ(model->status.get(), "Choose a complete Xcode application, not Command Line Tools.");
    // Both calls choose the same bundle, yet the list may grow by one entry only.
    model->chooseXcode();
    model->chooseXcode();
    harness.settle();
    EXPECT_EQ(model->xcodes.get(), (std::vector<fs::path>{harness.hostApplications() / "Xcode.app", elsewhere}))
        << "appended at the end, once";
    EXPECT_EQ(model->selectedXcode.get(), elsewhere.string());
    EXPECT_EQ(harness.panels->requests.back().prompt, "Use Xcode");
    EXPECT_EQ(harness.panels->requests.back().kind, OpenPanelRequest::Kind::Application);
}

} // namespace ProxyEnvironmentSetupTests
