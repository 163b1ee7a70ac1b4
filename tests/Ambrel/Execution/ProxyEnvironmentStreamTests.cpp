/*
 * Exercises copying an Xcode and importing a simulator runtime into a VM, with a scripted tart
 * whose guest is a set of folders on this computer. A copy first searches the guest for an Xcode
 * and streams only if there is none; a runtime import needs one to be there already. XcodeHarness
 * prepares a refreshed model, and the tests then compare status texts, recorded calls and the
 * files that arrived. Shell text in the stream-hook file changes what happens on the receiving
 * side, and leftovers() checks that temporary stages are gone after success and failure alike.
 */
#include "Ambrel/Execution/ProxyEnvironmentStream.hpp"

#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"
#include "Platform/ProcessRun.hpp"
#include "ProxyEnvironmentHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ProxyEnvironmentStreamTests {

using Ambrel::Execution::OpenPanelRequest;
using Ambrel::Execution::ProxyEnvironmentStream;
using TestSupport::ProxyEnvironmentHarness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string copied = "Xcode copied to the existing VM. Open Xcode in VM to complete Apple's license and "
                           "first-launch setup. No Xcode download was performed.";
// The same text covers different causes: the tests for a late Xcode and for the watchdog both
// expect it.
const std::string copyFailed = "Xcode copy did not complete. Check free disk space, VM connectivity and write access "
                               "to /Applications. Existing Xcode installations were not replaced.";
const std::string runtimeImported
    = "Existing simulator runtime image imported in the selected VM. No runtime was downloaded.";

// A harness whose model has refreshed, with one Xcode of this computer selected.
struct XcodeHarness : ProxyEnvironmentHarness {
    XcodeHarness()
    {
        // The xcode member is declared further down but is already set here, since member
        // initializers run before the constructor body.
        TestSupport::makeXcodeBundle(xcode);
        TestSupport::writeFile(xcode / "Contents/Resources/private.plist", "settings");
        // Mode 0600 is stricter than usual defaults, so a copy that lost the modes would be
        // noticed.
        fs::permissions(xcode / "Contents/Resources/private.plist", fs::perms::owner_read | fs::perms::owner_write);
        // The qualified name is required because the model field hides the base class function of
        // the same name.
        model = ProxyEnvironmentHarness::model(setup());
        // Selects the first VM, vm1, and the only Xcode, which copy() relies on.
        refresh(*model);
    }

    void copy()
    {
        model->copyXcodeToVM();
        settle();
    }

    // Whatever the copy or a stream left behind in either temporary place.
    std::vector<std::string> leftovers() const
    {
        // The sending side stages in the temporary folder of this computer; the two loops below
        // look at the guest.
        auto found = entriesStartingWith(tart.temporary(), "ambrel-xcode-");
        // The leading dot keeps an unfinished copy apart from the applications beside it.
        for (const auto& stage : entriesStartingWith(machineApplications(), ".ambrel-xcode-"))
            found.push_back(stage);
        // An empty prefix matches every entry, so anything left in this folder counts.
        for (const auto& stage : entriesStartingWith(tart.guestHome() / "Library/Caches/AmbrelRuntimeImports", ""))
            found.push_back(stage);
        return found;
    }

    // Can call hostApplications() because the base class is fully constructed before this member.
    fs::path xcode = hostApplications() / "Xcode.app";
    std::shared_ptr<Ambrel::Execution::ProxyEnvironmentSetup> model;
};

TEST(ProxyEnvironmentStream, CopiesTheResolvedXcodeWithItsModes)
{
    XcodeHarness harness;
    // The folder exists but holds no xcodebuild, so the selection is refused before the VM is
    // searched.
    fs::create_directories(harness.tart.folder() / "Tools.app");
    harness.model->selectedXcode.set((harness.tart.folder() / "Tools.app").string());
    harness.copy();
    EXPECT_EQ(harness.model->status.get(), "Select an existing Xcode installation on this Proxy Mac first.");
    const auto link = harness.tart.folder() / "Linked.app";
    fs::create_directory_symlink(harness.xcode, link);
    // The bundle must arrive as Xcode.app: the link is resolved first, and the name Linked.app
    // does not reach the guest.
    harness.model->selectedXcode.set(link.string());
    std::vector<std::string> shown;
    // Observed only from here on, so the refusal above is not part of the expected sequence.
    harness.model->status.observe([&] { shown.push_back(harness.model->status.get().value_or("")); });
    harness.copy();

    EXPECT_EQ(shown, (std::vector<std::string>{"Checking Xcode in the selected VM…",
                         "Copying existing Xcode to vm1… This may take several minutes.", copied}));
    const auto arrived = harness.machineApplications() / "Xcode.app";
    EXPECT_TRUE(Platform::isExecutableFile(arrived / "Contents/Developer/usr/bin/xcodebuild"));
    EXPECT_EQ(TestSupport::permissionsOf(arrived / "Contents/Developer/usr/bin/xcodebuild"), 0750u);
    // The mode given to the file in the harness constructor, owner read and write only.
    EXPECT_EQ(TestSupport::permissionsOf(arrived / "Contents/Resources/private.plist"), 0600u);
    EXPECT_EQ(TestSupport::readFile(arrived / "Contents/Resources/private.plist"), "settings");
    EXPECT_TRUE(harness.leftovers().empty());
    EXPECT_FALSE(harness.model->busy.get());
}

TEST(ProxyEnvironmentStream, AnXcodeAlreadyInTheVMIsUsedAndNothingIsStreamed)
{
    XcodeHarness harness;
    // Neither the folder nor the name is the usual one: the search also covers the guest user's
    // own Applications and accepts names other than Xcode.app.
    TestSupport::makeXcodeBundle(harness.tart.guestHome() / "Applications/Xcode-16.app");
    harness.copy();
    EXPECT_EQ(harness.model->status.get(), "Using existing Xcode in VM: " + (harness.tart.guestHome() / "Applications/Xcode-16.app").string()
            + ". Its applications and sign-ins were preserved.");
    // Removed so that the second round can only find the bundle in the machine's folder.
    fs::remove_all(harness.tart.guestHome() / "Applications");
    TestSupport::makeXcodeBundle(harness.machineApplications() / "Xcode-15.app");
    harness.copy();
    EXPECT_EQ(harness.model->status.get(),
        "Using existing Xcode in VM: /Applications/Xcode-15.app. Its applications and sign-ins were preserved.");
    // The form with -i connects standard input, which a stream needs; the search runs without it.
    for (const auto& call : harness.tart.calls())
        EXPECT_FALSE(call.starts_with("exec -i")) << call;
}

TEST(ProxyEnvironmentStream, AnXcodeAppearingBeforeTheStreamStopsItUntouched)
{
    XcodeHarness harness;
    const auto other = harness.machineApplications() / "Other.app";
    // The hook runs when the stream starts, after the search has already found nothing. It creates
    // another Xcode in that gap, so only a second check on the receiving side can notice it.
    TestSupport::writeFile(harness.tart.state() / "stream-hook",
        "mkdir -p \"$root/Applications/Other.app/Contents/Developer/usr/bin\"\n"
        "printf '#!/bin/sh\\n' > \"$root/Applications/Other.app/Contents/Developer/usr/bin/xcodebuild\"\n"
        "chmod +x \"$root/Applications/Other.app/Contents/Developer/usr/bin/xcodebuild\"\n");
    harness.copy();
    // Reported as a failed copy, not as use of an existing Xcode, because the search was already
    // over.
    EXPECT_EQ(harness.model->status.get(), copyFailed);
    EXPECT_FALSE(fs::exists(harness.machineApplications() / "Xcode.app"));
    EXPECT_TRUE(Platform::isExecutableFile(other / "Contents/Developer/usr/bin/xcodebuild"));
    EXPECT_TRUE(harness.leftovers().empty());
}

TEST(ProxyEnvironmentStream, ImportsARuntimeOnlyIntoAVMWithXcode)
{
    XcodeHarness harness;
    const auto image = harness.tart.folder() / "images/iOS-18.dmg";
    TestSupport::writeFile(image, "image");
    // The panel comes before the look into the VM, so an image is chosen even though the import is
    // then refused.
    harness.panels->answers = {image};
    harness.model->importRuntime();
    harness.settle();
    EXPECT_EQ(harness.model->status.get(), "Install and complete Xcode setup in the VM before importing a runtime.");
    EXPECT_EQ(harness.panels->requests.back().prompt, "Import Existing Runtime");
    EXPECT_EQ(harness.panels->requests.back().kind, OpenPanelRequest::Kind::DiskImage);
    EXPECT_EQ(harness.panels->requests.back().startFolder, "/Applications");
    for (const auto& call : harness.tart.calls())
        EXPECT_FALSE(call.starts_with("exec -i")) << call;

    TestSupport::makeXcodeBundle(harness.machineApplications() / "Xcode.app");
    // The first import used up its answer, so the second needs a new one.
    harness.panels->answers = {image};
    harness.model->importRuntime();
    harness.settle();
    EXPECT_EQ(harness.model->status.get(), runtimeImported);
    const std::string calls = harness.tart.read("xcrun-calls");
    const std::string stages = (harness.tart.guestHome() / "Library/Caches/AmbrelRuntimeImports/").string();
    // The stage's own folder name is not fixed, so the text before it and the text after it are
    // checked separately.
    EXPECT_TRUE(calls.starts_with("DEVELOPER_DIR=/Applications/Xcode.app/Contents/Developer simctl runtime add " + stages))
        << calls;
    // The image keeps its file name inside the stage, and the second line shows that it was there
    // when simctl was called.
    EXPECT_TRUE(calls.find("/iOS-18.dmg --move\nstaged iOS-18.dmg\n") != std::string::npos) << calls;
    EXPECT_TRUE(harness.leftovers().empty());

    harness.model->selectedVM.set("");
    harness.model->importRuntime();
    // Still the two requests of the imports above. No settle is needed, as the missing selection
    // is noticed during the call.
    EXPECT_EQ(harness.panels->requests.size(), 2u) << "no VM selected: no panel";
}

TEST(ProxyEnvironmentStream, TheWatchdogKillsASideThatIgnoresTermination)
{
    XcodeHarness harness;
    auto setup = harness.setup();
    // Short times keep the test quick: termination is tried after 1 s and the kill follows 200 ms
    // later, so the copy ends after about 1.2 s.
    setup.streamTiming = {.watchdog = 1s, .killGrace = 200ms};
    // A new model is needed for the new timing, and it must be refreshed again to get its
    // selections.
    harness.model = harness.ProxyEnvironmentHarness::model(setup);
    harness.refresh(*harness.model);
    // The receiver runs until it is killed: the copy can only end through the watchdog's kill.
    TestSupport::writeFile(harness.tart.state() / "stream-hook", "trap '' TERM\nwhile :; do sleep 0.05; done\n");
    harness.copy();
    EXPECT_EQ(harness.model->status.get(), copyFailed);
    EXPECT_TRUE(harness.leftovers().empty());
}

TEST(ProxyEnvironmentStream, OpensXcodeInTheVM)
{
    XcodeHarness harness;
    auto open = [&] {
        // openXcode only returns an awaitable; perform runs it and turns a thrown error into the
        // status.
        harness.model->perform("Opening Xcode…", [&] { return harness.model->openXcode("vm1"); });
        harness.settle();
    };
    open();
    EXPECT_EQ(harness.model->status.get(), "No Xcode installation found in this VM. Copy an existing Xcode first.");
    TestSupport::makeXcodeBundle(harness.machineApplications() / "Xcode.app");
    open();
    EXPECT_EQ(harness.model->status.get(),
        "Xcode opened inside vm1. Complete Apple's license and first-launch setup in the VM window.");
    // A single line, so the first attempt without an Xcode never reached the open command.
    EXPECT_EQ(harness.tart.read("open-calls"), "/Applications/Xcode.app\n");
    harness.tart.set("open-exit", "1");
    open();
    EXPECT_EQ(harness.model->status.get(), "Could not open Xcode in the VM.");
}

TEST(ProxyEnvironmentStream, CopiesOnAContextOfSeveralThreads)
{
    XcodeHarness harness;
    boost::asio::io_context context(2);
    // The strand keeps the model's work from running on both threads at once, although the context
    // itself allows that.
    const Platform::Strand main(context.get_executor());
    auto model = Ambrel::Execution::ProxyEnvironmentSetup::create(main, harness.setup());
    // Posted before either thread starts, since run_for returns at once when the context has no
    // work. The model is touched only on its strand, and the selections are set by hand because
    // this model was never refreshed.
    boost::asio::post(main, [&] {
        model->selectedVM.set("vm1");
        model->selectedXcode.set(harness.xcode.string());
        model->copyXcodeToVM();
    });
    std::thread second([&] { context.run_for(60s); });
    // Returns as soon as the work runs out, so the 60 s only bound a copy that hangs.
    context.run_for(60s);
    // After the join no thread runs handlers any more, so the model can be read from here without
    // the strand.
    second.join();
    EXPECT_EQ(model->status.get(), copied);
    EXPECT_TRUE(fs::exists(harness.machineApplications() / "Xcode.app/Contents/Developer/usr/bin/xcodebuild"));
}

TEST(ProxyEnvironmentStream, ScriptsPassShellcheck)
{
    TestSupport::TemporaryFolder folder;
    const std::pair<const char*, std::string> scripts[] = {{"search", ProxyEnvironmentStream::xcodeSearchScript()},
        {"install", ProxyEnvironmentStream::xcodeInstallScript()},
        {"runtime", ProxyEnvironmentStream::runtimeImportScript()}};
    for (const auto& [name, script] : scripts) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(script.ends_with("\n"));
        const auto file = folder.path() / name;
        TestSupport::writeFile(file, script);
        // Standard error is joined to the output so that a failure message shows everything
        // shellcheck printed.
        const auto result = Platform::runProcessToCompletion({.executable = "/usr/bin/shellcheck",
            .arguments = {"-s", "sh", file.string()},
            .joinStandardError = true});
        // Stops here when there is no exit status, because the next line dereferences it.
        ASSERT_TRUE(result.exit);
        EXPECT_TRUE(result.exit->succeeded()) << result.standardOutput;
    }
    // With no newline at the end, 12 newlines mean 13 lines; the runtime script below has 7 by the
    // same count.
    EXPECT_EQ(std::count(ProxyEnvironmentStream::xcodeInstallScript().begin(),
                  ProxyEnvironmentStream::xcodeInstallScript().end(), '\n'),
        12);
    EXPECT_EQ(std::count(ProxyEnvironmentStream::runtimeImportScript().begin(),
                  ProxyEnvironmentStream::runtimeImportScript().end(), '\n'),
        6);
}

} // namespace ProxyEnvironmentStreamTests
