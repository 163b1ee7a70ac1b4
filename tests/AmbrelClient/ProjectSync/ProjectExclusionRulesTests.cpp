/*
 * Runs isIgnoreRuleFile over a table of paths to pin down which of them count as ignore rule
 * files.
 */
#include "AmbrelClient/ProjectSync/ProjectExclusionRules.hpp"

#include <gtest/gtest.h>

namespace ProjectExclusionRulesTests {

using namespace AmbrelClient::ProjectExclusionRules;

TEST(ProjectExclusionRules, IgnoreRuleFiles)
{
    struct Case {
        const char* path;
        bool isRuleFile;
    };
    // .ambrelignore counts only at the project root, .gitignore at any depth. Doubled or trailing
    // slashes make no difference, but letter case does.
    const Case cases[] = {
        {".ambrelignore", true},
        {"docs/.ambrelignore", false},
        {".gitignore", true},
        {"app/.gitignore", true},
        {"a/b/c/.gitignore", true},
        {"app//.gitignore", true},
        {"app/.gitignore/", true},
        {".gitignore.bak", false},
        {"my.gitignore", false},
        {".GITIGNORE", false},
        {".AmbrelIgnore", false},
        {"", false},
        {"/", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        EXPECT_EQ(isIgnoreRuleFile(testCase.path), testCase.isRuleFile);
    }
}

} // namespace ProjectExclusionRulesTests
