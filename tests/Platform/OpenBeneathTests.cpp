/*
 * Checks opening files below a folder descriptor, and by path, without being led elsewhere. Each
 * test builds a temporary tree with links, a FIFO or a device link in it, then compares what opens
 * and what is refused. The two ways of opening beneath a folder run through one table, so they
 * have to agree case by case. The entry and regular-file functions are also checked for the size
 * and kind they report.
 */
#include "Platform/OpenBeneath.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace OpenBeneathTests {

using namespace Platform;

namespace {

// One read of at most 64 bytes is enough for the short texts written here. A failed read and an
// empty file both give an empty string.
std::string contentOf(const UniqueFd& descriptor)
{
    char buffer[64];
    const ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

} // namespace

TEST(OpenBeneath, FollowsNoLinkAndStaysBeneathTheFolder)
{
    TestSupport::TemporaryFolder folder;
    const auto root = folder.path() / "root";
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_directories(folder.path() / "outside");
    std::ofstream(root / "sub" / "file.txt") << "inside";
    std::ofstream(folder.path() / "outside" / "file.txt") << "outside";
    std::filesystem::create_symlink(root / "sub" / "file.txt", root / "link.txt");
    std::filesystem::create_directory_symlink(folder.path() / "outside", root / "out");
    std::filesystem::create_directory_symlink(root / "sub", root / "in");
    // O_PATH yields a descriptor that marks the folder as a starting point for relative opens but
    // cannot itself be read from.
    const UniqueFd rootFolder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rootFolder);

    struct Case {
        const char* path;
        const char* content; // nullptr: refused.
    };
    // A path is judged by its steps and not only by where it ends: "sub/../sub/file.txt" and
    // "../root/sub/file.txt" both name the readable file inside, yet are refused for their "..".
    // Single dots are harmless and accepted.
    const Case cases[] = {
        {"sub/file.txt", "inside"},
        {"./sub/./file.txt", "inside"},
        {"link.txt", nullptr},
        {"out/file.txt", nullptr},
        {"in/file.txt", nullptr}, // A link, although it stays inside.
        {"sub/../sub/file.txt", nullptr},
        {"../root/sub/file.txt", nullptr},
        {"/etc/hostname", nullptr},
        {"sub/missing", nullptr},
    };
    // Taking both addresses in one list compiles only while the two functions keep the same
    // signature.
    for (const auto open : {&openBeneath, &openBeneathByWalking}) {
        SCOPED_TRACE(open == &openBeneath ? "openat2" : "walking");
        for (const Case& testCase : cases) {
            SCOPED_TRACE(testCase.path);
            const UniqueFd descriptor = open(rootFolder.get(), testCase.path, O_RDONLY);
            if (!testCase.content) {
                EXPECT_FALSE(descriptor);
                continue;
            }
            ASSERT_TRUE(descriptor);
            EXPECT_EQ(contentOf(descriptor), testCase.content);
            // The caller passes just O_RDONLY, so the close-on-exec flag has to be added by the
            // function; without it the descriptor would leak into programs started later.
            EXPECT_EQ(::fcntl(descriptor.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        }
        // The root itself can be opened again as ".", this time with a descriptor that can be
        // read, unlike the O_PATH one.
        EXPECT_TRUE(open(rootFolder.get(), ".", O_RDONLY | O_DIRECTORY));
    }
}

TEST(OpenBeneath, OpensOnlyFilesAndFoldersForReading)
{
    TestSupport::TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "sub");
    std::ofstream(folder.path() / "file.txt") << "inside";
    std::filesystem::create_symlink(folder.path() / "file.txt", folder.path() / "link.txt");
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0); // Nobody writes: an open that waits never ends.
    const UniqueFd root(::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    const auto file = openEntryBeneath(root.get(), "file.txt");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->isFolder);
    // "inside" is six bytes long, written without a newline.
    EXPECT_EQ(file->size, 6);
    EXPECT_EQ(contentOf(file->descriptor), "inside");
    const auto sub = openEntryBeneath(root.get(), "sub");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->isFolder);
    // A plain read-only open of the FIFO would block for lack of a writer, so returning at all is
    // part of what is checked for "pipe".
    for (const char* refused : {"pipe", "link.txt", "missing"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(openEntryBeneath(root.get(), refused));
    }
}

TEST(OpenBeneath, OpensOnlyRegularFilesByPath)
{
    TestSupport::TemporaryFolder folder;
    const auto path = [&](const char* name) { return folder.path() / name; };
    std::filesystem::create_directories(path("sub"));
    std::ofstream(path("file.txt")) << "inside";
    std::filesystem::create_symlink(path("file.txt"), path("link.txt"));
    // When links are followed this one leads to a character device, so it must be refused for its
    // kind; when they are not, being a link is reason enough.
    std::filesystem::create_symlink("/dev/zero", path("device"));
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0); // Nobody writes: an open that waits never ends.

    for (const LastLink lastLink : {LastLink::Follow, LastLink::Refuse}) {
        const auto file = openRegularFile(path("file.txt"), lastLink);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size, 6);
        EXPECT_EQ(contentOf(file->descriptor), "inside");
        // The same link is the one case whose outcome depends on the mode: it opens under Follow
        // and is refused under Refuse.
        EXPECT_EQ(openRegularFile(path("link.txt"), lastLink).has_value(), lastLink == LastLink::Follow);
        for (const char* refused : {"pipe", "sub", "device", "missing"}) {
            SCOPED_TRACE(refused);
            EXPECT_FALSE(openRegularFile(path(refused), lastLink));
        }
    }
}

} // namespace OpenBeneathTests
