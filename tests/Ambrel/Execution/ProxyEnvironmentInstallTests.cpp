/*
 * Runs the model's Tart installation against a local release server and checks what it leaves on
 * disk, what it shows and what it asked the server for. An archive is packed around the fake tart,
 * put on the server and described by a TartRelease with its address, size and digest;
 * InstallHarness turns that into a setup in which no other tart can be found. A test then calls
 * installTart, which only starts the work, and settle, which runs it, before it looks at the
 * model. The server's log of requests is emptied by each reading, so every check covers what came
 * since the one before.
 */
#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"

#include "Foundation/Bytes.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"
#include "Platform/SHA256.hpp"
#include "ProxyEnvironmentHarness.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ProxyEnvironmentInstallTests {

using Ambrel::Execution::ProxyEnvironmentSetup;
using Ambrel::Execution::TartRelease;
using TestSupport::ProxyEnvironmentHarness;
using VM = Ambrel::Execution::TartDesktopRuntime::VM;
namespace fs = std::filesystem;

// The status texts are compared whole, so a new wording in the model has to be repeated here.
const std::string downloading = "Downloading Tart from its official release…";
const std::string installed = "Tart installed for this Mac user. Existing VM disks were preserved. Click Refresh, "
                              "then bind your VM under Devices & Permissions.";
const std::string downloadFailed = "Tart download failed. Try again later or use the official installation guide.";
const std::string checksumMismatch = "The downloaded Tart release does not match its pinned checksum. Nothing was "
                                     "installed. Use the official installation guide.";
const std::string notUnpacked = "The Tart release archive could not be unpacked.";
const std::string alreadyThere = "A managed Tart installation already exists. Reveal it in the file manager to update it "
                                 "without replacing any VM disks.";

// The release server of tests/fixtures/tart on two ports of 127.0.0.1, with its own test
// certificate authority.
class ReleaseServer {
public:
    // Starts the server with its folder and certificate, then waits for the first line of its
    // output, which carries a word and the two port numbers. Waiting for that line also means the
    // addresses can be used as soon as the object exists. The server's error output goes to that
    // of the test.
    ReleaseServer()
        : certificates_(TestSupport::makeTestCertificates(folder_.path(), "localhost"))
        , process_({.executable = "/usr/bin/python3",
              .arguments = {TestSupport::fixturePath("tart/release-server.py").string(), folder_.path().string(),
                  certificates_.certificate.string(), certificates_.key.string()},
              .standardError = Platform::ChildStream::Inherit})
    {
        std::istringstream line(TestSupport::readUntil(process_.output().get(), "\n"));
        std::string word;
        line >> word >> tlsPort_ >> plainPort_;
    }

    std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tlsPort_) + path; }
    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plainPort_) + path; }
    const fs::path& authority() const { return certificates_.authority; }

    // A file served as tart.tar.gz is found at /tart.tar.gz. The tests also reach it through
    // /redirect/N/tart.tar.gz, which counts N down to 0 before it leads to the file, so it takes N
    // + 1 redirects.
    void serve(const std::string& name, const std::string& bytes) const
    {
        TestSupport::writeFile(folder_.path() / "files" / name, bytes);
    }
    // Makes the server create this folder before it sends a file; nothing for none.
    void makeAppear(const std::optional<fs::path>& folder) const
    {
        // The instruction is a file that stays in force until it is withdrawn. Withdrawing it when
        // there is none is no error, so cases that need no folder can do it every time.
        if (folder)
            TestSupport::writeFile(folder_.path() / "appear", folder->string());
        else
            fs::remove(folder_.path() / "appear");
    }
    // The requests since the last call, "tls PATH" or "plain PATH" each.
    std::vector<std::string> takeRequests() const
    {
        // Without a request there is no file, and the list is empty. Removing the file starts the
        // next list afresh, so this should be called when the installation has come to rest.
        std::vector<std::string> lines;
        std::ifstream file(folder_.path() / "requests");
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        fs::remove(folder_.path() / "requests");
        return lines;
    }

private:
    // The order of these members matters: the certificates are made in the folder and the process
    // is started with the paths of both. Destruction goes the other way, so the process goes
    // before the files it serves.
    TestSupport::TemporaryFolder folder_;
    TestSupport::TestCertificates certificates_;
    Platform::ChildProcess process_;
    unsigned short tlsPort_ = 0;
    unsigned short plainPort_ = 0;
};

// A gzip tar of "tart.app": the fake tart as its program, unless left out, with the state that
// makes it list one VM.
std::string tartArchive(bool withProgram)
{
    TestSupport::TemporaryFolder folder;
    const auto macOS = folder.path() / "tart.app/Contents/MacOS";
    TestSupport::writeFile(macOS / "tart-state/list.json", R"([{"Name":"imported","Running":false}])");
    // Without the program the archive still unpacks into a tart.app folder, which lets a test
    // reach the check that follows the unpacking.
    if (withProgram) {
        TestSupport::writeFile(macOS / "tart", TestSupport::readFile(TestSupport::fixturePath("tart/fake-tart.sh")));
        fs::permissions(macOS / "tart", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec);
    }
    // The archive is written beside tart.app, and tar is told to pack just that folder, so the
    // archive does not end up inside itself.
    const auto archive = folder.path() / "tart.tar.gz";
    const auto packed = Platform::runProcessToCompletion(
        {.executable = "/usr/bin/tar", .arguments = {"-czf", archive.string(), "-C", folder.path().string(), "tart.app"}});
    EXPECT_TRUE(packed.exit && packed.exit->succeeded()) << packed.standardError;
    // The bytes are read before the temporary folder goes away at the end of this function.
    return TestSupport::readFile(archive);
}

// Takes size and SHA-256 digest from the given bytes, not from what the address serves. Passing
// other bytes than the served ones is how the tests get a release that does not match its pin.
TartRelease pinned(const std::string& url, const std::string& bytes)
{
    const auto digest
        = Platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return {url, bytes.size(), Foundation::hexText(digest)};
}

// A harness whose search path holds no tart, so only an installation brings one.
struct InstallHarness : ProxyEnvironmentHarness {
    // Points PATH at a folder without tart and drops the later candidates, since the fake tart of
    // the base harness would otherwise count as already installed. The server's authority is added
    // so that its test certificate can be verified.
    ProxyEnvironmentSetup::Setup installSetup(const ReleaseServer& server, std::optional<TartRelease> release)
    {
        auto installSetup = setup();
        installSetup.runtime.environment = {{"PATH", (tart.folder() / "nowhere").string()}};
        installSetup.runtime.laterCandidates = {};
        installSetup.tartRelease = std::move(release);
        installSetup.extraCertificateAuthorities = server.authority();
        return installSetup;
    }

    // Work folders and stages that outlived the installation.
    std::vector<std::string> leftovers(const fs::path& managed) const
    {
        // Looks in both places where an installation works: the temporary folder and the parent of
        // the managed application, where the stage name begins with a dot. A folder that does not
        // exist counts as empty.
        auto found = entriesStartingWith(tart.temporary(), "ambrel-tart-");
        for (const auto& stage : entriesStartingWith(managed.parent_path(), ".ambrel-tart-"))
            found.push_back(stage);
        return found;
    }
};

TEST(ProxyEnvironmentInstall, InstallsThePinnedReleaseAndThenRevealsIt)
{
    const ReleaseServer server;
    const std::string archive = tartArchive(true);
    server.serve("tart.tar.gz", archive);
    InstallHarness harness;
    // Three redirects lie before the file, which an installation still follows.
    auto model = harness.model(harness.installSetup(server, pinned(server.https("/redirect/2/tart.tar.gz"), archive)));
    std::vector<std::string> shown;
    // Collects every status the model reports, so a repeated or extra message shows up and not
    // just the last one.
    model->status.observe([&] { shown.push_back(model->status.get().value_or("")); });

    // The second call comes before settle has run anything, while the first is still pending. It
    // must change nothing: one "downloading" status and a single chain of requests are expected.
    model->installTart();
    model->installTart();
    harness.settle();
    EXPECT_EQ(shown, (std::vector<std::string>{downloading, installed}));
    const auto managed = model->managedTartApplicationURL();
    EXPECT_EQ(managed, harness.tart.folder() / "user/Applications/Ambrel Tools/tart.app");
    EXPECT_TRUE(Platform::isExecutableFile(managed / "Contents/MacOS/tart"));
    EXPECT_TRUE(model->tartInstalled.get());
    // This VM comes from the list packed into the archive, so seeing it means that the model ran
    // the newly installed program.
    EXPECT_EQ(model->vms.get(), (std::vector<VM>{{"imported", false}}));
    EXPECT_EQ(model->selectedVM.get(), "imported");
    EXPECT_EQ(harness.invalidations, 1);
    EXPECT_TRUE(harness.leftovers(managed).empty());
    EXPECT_EQ(server.takeRequests(), (std::vector<std::string>{"tls /redirect/2/tart.tar.gz",
                                         "tls /redirect/1/tart.tar.gz", "tls /redirect/0/tart.tar.gz", "tls /tart.tar.gz"}));

    // With the managed application in place, the call shows it in the file manager and does not
    // download. The log was emptied by the check above, so a single new request would be noticed.
    model->installTart();
    harness.settle();
    EXPECT_EQ(harness.panels->revealed, std::vector<fs::path>{managed});
    EXPECT_EQ(model->status.get(),
        "A managed Tart installation already exists. Update it in the file manager without replacing VM disks.");
    EXPECT_TRUE(server.takeRequests().empty());
}

TEST(ProxyEnvironmentInstall, AFailedInstallationLeavesNothingBehind)
{
    const ReleaseServer server;
    const std::string archive = tartArchive(true);
    const std::string empty = tartArchive(false);
    server.serve("tart.tar.gz", archive);
    server.serve("empty.tar.gz", empty);
    std::string altered = archive;
    // Flips one bit of the last byte. The size stays the same, so only the digest can tell the two
    // apart.
    altered.back() ^= 1;
    const fs::path appearing = "MANAGED";
    // One failing installation: the release to ask for, whether the managed folder appears during
    // the download, the final status, and the exact requests that the server may see.
    struct Case {
        const char* name;
        TartRelease release;
        bool appear;
        std::string expected;
        std::vector<std::string> requests;
    };
    // A plain address is turned down before any request, and a redirect to one is not followed, so
    // no "plain" line appears. /redirect/5 answers with six redirects: five are followed and the
    // sixth ends the download. "longer than pinned" drops the first byte from the pinned copy, so
    // the served file is one byte too long. "no program" passes size and digest and fails after
    // unpacking.
    const Case cases[] = {
        {"not found", pinned(server.https("/missing.tar.gz"), archive), false, downloadFailed,
            {"tls /missing.tar.gz"}},
        {"other bytes", pinned(server.https("/tart.tar.gz"), altered), false, checksumMismatch, {"tls /tart.tar.gz"}},
        {"longer than pinned", pinned(server.https("/tart.tar.gz"), archive.substr(1)), false, checksumMismatch,
            {"tls /tart.tar.gz"}},
        {"plain address", pinned(server.http("/tart.tar.gz"), archive), false, downloadFailed, {}},
        {"redirect to plain", pinned(server.https("/to-plain/tart.tar.gz"), archive), false, downloadFailed,
            {"tls /to-plain/tart.tar.gz"}},
        {"six redirects", pinned(server.https("/redirect/5/tart.tar.gz"), archive), false, downloadFailed,
            {"tls /redirect/5/tart.tar.gz", "tls /redirect/4/tart.tar.gz", "tls /redirect/3/tart.tar.gz",
                "tls /redirect/2/tart.tar.gz", "tls /redirect/1/tart.tar.gz", "tls /redirect/0/tart.tar.gz"}},
        {"no program", pinned(server.https("/empty.tar.gz"), empty), false, notUnpacked, {"tls /empty.tar.gz"}},
        {"installed meanwhile", pinned(server.https("/tart.tar.gz"), archive), true, alreadyThere,
            {"tls /tart.tar.gz"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new harness for each case gives it empty folders and a fresh count of invalidations,
        // while the server is shared.
        InstallHarness harness;
        auto model = harness.model(harness.installSetup(server, testCase.release));
        const auto managed = model->managedTartApplicationURL();
        // Has to come before installTart, and needs the model first, because the model decides
        // where the managed application goes.
        server.makeAppear(testCase.appear ? std::optional(managed) : std::nullopt);
        model->installTart();
        harness.settle();
        EXPECT_EQ(model->status.get(), testCase.expected);
        EXPECT_EQ(server.takeRequests(), testCase.requests);
        EXPECT_TRUE(harness.leftovers(managed).empty());
        // The folder exists afterwards only where the server created it. In that case the
        // installation has to give way to it and put no program inside.
        EXPECT_EQ(fs::exists(managed), testCase.appear);
        EXPECT_FALSE(fs::exists(managed / "Contents/MacOS/tart")) << "the user's folder is left as it was";
        EXPECT_FALSE(model->busy.get());
        EXPECT_EQ(harness.invalidations, 0);
    }
    // The last case leaves its instruction with the server; this withdraws it.
    server.makeAppear(std::nullopt);
}

// With no release for this system, installTart ends with a message that points to a Proxy
// workspace. It neither contacts the server nor creates work folders.
TEST(ProxyEnvironmentInstall, WithoutAPinnedReleaseTartIsUnavailable)
{
    const ReleaseServer server;
    InstallHarness harness;
    auto model = harness.model(harness.installSetup(server, std::nullopt));
    model->installTart();
    harness.settle();
    EXPECT_EQ(model->status.get(), "Tart does not run on this system. Use a Proxy workspace instead.");
    EXPECT_TRUE(harness.leftovers(model->managedTartApplicationURL()).empty());
    EXPECT_TRUE(server.takeRequests().empty());
}

} // namespace ProxyEnvironmentInstallTests
