/*
 * Checks the guide CLAUDE.md in the workspace folder: when it is written, when an existing one is
 * replaced and when it is left alone. The tests call refreshWorkspaceGuide directly or through
 * HostStore, which queues the work on an executor. Contents are compared by digests from the
 * sha256sum command and the payload is unpacked with base64 and jq, so these results do not rest
 * on the code under test.
 */
#include "Ambrel/Host/WorkspaceGuide.hpp"

#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "CommandOutput.hpp"
#include "TestSupport.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace WorkspaceGuideTests {

using namespace Ambrel::Host;

namespace {

// The SHA-256 of the nine lines, each with its line feed.
constexpr std::string_view guideFileDigest = "009e2e209150d8c27c8fd885606bfffdb3bc6d9ea9be221a75350223df684749";

std::string shell(const std::string& command)
{
    return TestSupport::commandOutput(command);
}

// sha256sum prints 64 hexadecimal digits followed by a file name, and the cut keeps the digits.
// The path stands in single quotes, so it must not contain one.
std::string fileDigest(const std::filesystem::path& file)
{
    return shell("sha256sum < '" + file.string() + "'").substr(0, 64);
}

void writeBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(WorkspaceGuide, WritesTheGuideIntoANewFolderPublicly)
{
    TestSupport::TemporaryFolder folder;
    // Neither Documents nor the folder in it exists yet, so the refresh has to create both.
    const auto workspace = folder.path() / "Documents" / "Ambrel";
    refreshWorkspaceGuide(workspace);
    EXPECT_EQ(fileDigest(workspace / "CLAUDE.md"), guideFileDigest);
    EXPECT_EQ(TestSupport::permissionsOf(workspace / "CLAUDE.md"), 0644U);
}

TEST(WorkspaceGuide, ReplacesOnlyAnUneditedGeneratedGuide)
{
    std::string crlf;
    // The generated text with CRLF line ends. It still counts as unedited, also with blank space
    // around it, and is replaced by the form with plain line feeds.
    for (const char c : workspaceGuideText) {
        if (c == '\n')
            crlf += "\r\n";
        else
            crlf += c;
    }
    std::string edited(workspaceGuideText);
    // A single changed character of the same length is enough to make the guide the user's own.
    edited[2] = 'a';
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool replaced;
    };
    for (const auto& row : std::vector<Case>{
             {"generated, CRLF and padding", [&](const auto& guide) { writeBytes(guide, "\r\n  " + crlf + " \n\n"); },
              true},
             {"edited", [&](const auto& guide) { writeBytes(guide, edited); }, false},
             {"not UTF-8", [&](const auto& guide) { writeBytes(guide, std::string(workspaceGuideText) + "\xff\xfe"); },
              false},
             {"folder", [](const auto& guide) { std::filesystem::create_directory(guide); }, false},
             {"link to a generated guide",
              [&](const auto& guide) {
                  // As a plain file this content would be replaced. Behind a link both the target
                  // and the link have to stay.
                  writeBytes(guide.parent_path() / "target.md", crlf);
                  std::filesystem::create_symlink("target.md", guide);
              },
              false},
         }) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        const auto guide = folder.path() / "CLAUDE.md";
        row.make(guide);
        // Lists the type, path and link target of each entry and then the digest of each regular
        // file, so a change of kind, name or content shows. find does not follow the link, so its
        // target is hashed under its own name.
        const auto before = shell("cd '" + folder.path().string() + "' && find . -printf '%y %p %l\\n' | sort && "
                                  "find . -type f -exec sha256sum {} + | sort");
        refreshWorkspaceGuide(folder.path());
        const auto after = shell("cd '" + folder.path().string() + "' && find . -printf '%y %p %l\\n' | sort && "
                                 "find . -type f -exec sha256sum {} + | sort");
        // Comparing the whole folder for the rows that are kept also catches a leftover file
        // beside the guide.
        if (row.replaced)
            EXPECT_EQ(fileDigest(guide), guideFileDigest);
        else
            EXPECT_EQ(after, before);
    }
}

TEST(WorkspaceGuide, PayloadCarriesTheTextWithoutItsLastLineFeed)
{
    TestSupport::TemporaryFolder folder;
    refreshWorkspaceGuide(folder.path());
    const auto payloadFile = folder.path() / "payload";
    // The payload is base64 around a JSON object with the fields text and legacyHashes.
    writeBytes(payloadFile, workspaceGuidePayload());
    // jq -r ends its output with a line feed of its own.
    const auto text = shell("base64 -d < '" + payloadFile.string() + "' | jq -r .text");
    auto file = TestSupport::readFile(folder.path() / "CLAUDE.md");
    // The file ends with a line feed that the payload's text leaves out. The one added in the
    // comparison is jq's.
    file.pop_back();
    EXPECT_EQ(text, file + "\n");
    const auto hashes = shell("base64 -d < '" + payloadFile.string() + "' | jq -c .legacyHashes");
    // The list holds one hash, the digest of the current text.
    EXPECT_EQ(hashes, "[\"" + workspaceGuideDigest(workspaceGuideText) + "\"]\n");
}

TEST(WorkspaceGuide, TheStoreRefreshesTheGuideOnlyWhenThisComputerRunsAgents)
{
    for (const bool local : {true, false}) {
        TestSupport::TemporaryFolder folder;
        HostStore store(folder.path() / "data" / "host.json");
        store.update([&](HostConfig& config) { config.workspacePath = (folder.path() / "work").string(); });
        // Work given to this context waits until run() is called, so the first check shows that
        // the store queues the refresh and does not write the file within the call.
        boost::asio::io_context background;
        // The role is Client both times. The mode decides: Local gets the guide and Proxy does
        // not.
        const ExecutionMode mode(AmbrelProtocol::MacRole::Client,
                                 local ? ClientExecutionMode::Local : ClientExecutionMode::Proxy);
        store.refreshWorkspaceGuide(background.get_executor(), mode);
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "work" / "CLAUDE.md"));
        background.run();
        EXPECT_EQ(std::filesystem::exists(folder.path() / "work" / "CLAUDE.md"), local);
    }
}

} // namespace WorkspaceGuideTests
