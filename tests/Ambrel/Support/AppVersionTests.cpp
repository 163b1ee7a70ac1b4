/*
 * Checks that the version text reads as the short version followed by the build in brackets, with
 * a separate default for each.
 */
#include "Ambrel/Support/AppVersion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace AppVersionTests {

using Ambrel::Support::versionString;

TEST(AppVersion, FallsBackForEachMissingPartSeparately)
{
    struct Case {
        std::optional<std::string> shortVersion;
        std::optional<std::string> build;
        const char* expected;
    };
    // Only the absent part is replaced: 2.0 without a build keeps its 2.0 and gets build 1.
    const Case cases[] = {
        {"1.4.2", "87", "1.4.2 (87)"},
        {std::nullopt, "12", "1.0 (12)"},
        {std::nullopt, std::nullopt, "1.0 (1)"},
        {"2.0", std::nullopt, "2.0 (1)"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.expected);
        EXPECT_EQ(versionString(testCase.shortVersion, testCase.build), testCase.expected);
    }
}

} // namespace AppVersionTests
