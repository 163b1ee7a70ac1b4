/*
 * Looks up file types by extension and by file name and compares whole FileType values. An
 * expected value holds an optional MIME type and two flags, of which the first is set for textual
 * types and the second for images. An unknown name gives no MIME type and clears both flags.
 */
#include "Platform/Desktop/FileType.hpp"

#include <gtest/gtest.h>

namespace FileTypeTests {

using Platform::Desktop::FileType;

struct Case {
    const char* name;
    FileType expected;
};

TEST(FileType, KnowsTypesOfCommonExtensions)
{
    // Extensions come without their dot and may have several parts, as in tar.gz. SVG is the one
    // case with both flags set, being an image written as text.
    const Case cases[] = {
        {"png", {"image/png", false, true}},
        {"PNG", {"image/png", false, true}},
        {"txt", {"text/plain", true, false}},
        {"md", {"text/markdown", true, false}},
        {"json", {"application/json", true, false}},
        {"sh", {"application/x-shellscript", true, false}},
        {"py", {"text/x-python", true, false}},
        {"svg", {"image/svg+xml", true, true}},
        {"zip", {"application/zip", false, false}},
        {"tar.gz", {"application/x-compressed-tar", false, false}},
        {"zzq", {std::nullopt, false, false}},
        {"", {std::nullopt, false, false}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(FileType::forExtension(testCase.name), testCase.expected);
    }
}

// Globs of several dots win over their last part's, case-sensitive ones match only their case,
// and the others match any case.
TEST(FileType, MatchesNamesAsTheDatabaseGlobsDo)
{
    // Only the last part of a path counts, so src/app/icon.png is a PNG. A trailing dot, a
    // trailing slash or a leading dot alone gives no type.
    const Case cases[] = {
        {"backup.tar.gz", {"application/x-compressed-tar", false, false}},
        {"BACKUP.TAR.GZ", {"application/x-compressed-tar", false, false}},
        {"notes.gz", {"application/gzip", false, false}},
        {"Photo.JPG", {"image/jpeg", false, true}},
        {"main.c", {"text/x-csrc", true, false}},
        {"main.C", {"text/x-c++src", true, false}},
        {"Makefile", {"text/x-makefile", true, false}},
        {"src/app/icon.png", {"image/png", false, true}},
        {"archive.", {std::nullopt, false, false}},
        {"folder/", {std::nullopt, false, false}},
        {".hidden", {std::nullopt, false, false}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(FileType::forFileName(testCase.name), testCase.expected);
    }
}

} // namespace FileTypeTests
