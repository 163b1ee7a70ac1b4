/*
 * Checks the short text that Git history holds in place of a large file's content: it reads back
 * to the same hash and size, its blob id is the one Git computes, near misses are refused, and
 * only certain sizes go this way.
 */
#include "AmbrelClient/HistorySync/Git/GitLargeFiles.hpp"

#include "GitCommandLine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace AmbrelClient {

namespace {

// No content is behind this hash; 64 hex digits and a size within the range for references are
// enough.
const AmbrelProtocol::SyncFileState large{std::string(64, 'a'), 9 * 1024 * 1024, false};

} // namespace

TEST(GitLargeFiles, AReferenceNamesTheContentAndIsTheBlobGitMakesOfIt)
{
    const std::string text = GitLargeFiles::referenceText(large);
    const auto reference = GitLargeFiles::parseReference(text);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->sha256, large.sha256);
    EXPECT_EQ(reference->size, large.size);
    // Without -w, hash-object only computes the id and stores nothing, so the folder it runs in
    // need not be a repository.
    EXPECT_EQ(GitLargeFiles::referenceBlobId(large),
        TestSupport::gitText(std::filesystem::temp_directory_path(), {"hash-object", "--stdin"}, text));
}

TEST(GitLargeFiles, OnlyAReferenceReadsAsOne)
{
    const std::string text = GitLargeFiles::referenceText(large);
    for (const std::string& bytes : {text.substr(0, text.size() - 1), text + "\n", "x" + text,
             "ambrel-large-file sha256:" + std::string(64, 'A') + " size:1\n",
             "ambrel-large-file sha256:" + std::string(63, 'a') + " size:1\n",
             "ambrel-large-file sha256:" + std::string(64, 'a') + " size:-1\n",
             "ambrel-large-file sha256:" + std::string(64, 'a') + " size:\n", std::string("plain text\n")})
        EXPECT_FALSE(GitLargeFiles::parseReference(bytes)) << bytes;
}

TEST(GitLargeFiles, FilesFromEightMebibytesToTheAutomaticLimitGoByReference)
{
    // Both ends belong to the range: 8388608 and 33554432 bytes go by reference, 8388607 and
    // 33554433 do not.
    for (const auto& [size, byReference] : {std::pair<std::int64_t, bool>{8 * 1024 * 1024 - 1, false},
             {8 * 1024 * 1024, true}, {32 * 1024 * 1024, true}, {32 * 1024 * 1024 + 1, false}})
        EXPECT_EQ(GitLargeFiles::isByReference({large.sha256, size, false}), byReference) << size;
}

} // namespace AmbrelClient
