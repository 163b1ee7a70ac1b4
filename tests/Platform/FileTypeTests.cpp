/*
 * Checks the lookup from a file extension to its MIME type and two flags, the first set for
 * textual types and the second for images.
 */
#include "Platform/FileType.hpp"

#include <gtest/gtest.h>

namespace FileTypeTests {

using namespace Platform;

TEST(FileType, KnowsTypesOfCommonExtensions)
{
    struct Case {
        const char* extension;
        FileType expected;
    };
    // The lookup ignores case, as "PNG" shows, and svg carries both flags. An unknown or empty
    // extension gives no type and neither flag, not an error.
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
        {"zzq", {std::nullopt, false, false}},
        {"", {std::nullopt, false, false}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.extension);
        EXPECT_EQ(FileType::forExtension(testCase.extension), testCase.expected);
    }
}

} // namespace FileTypeTests
