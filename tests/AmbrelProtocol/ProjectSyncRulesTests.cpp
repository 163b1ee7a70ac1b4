#include "AmbrelProtocol/ProjectSyncRules.hpp"

#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RequestRefusal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ProjectSyncRulesTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

std::optional<RPCErrorInfo> validationError(const std::string& path, bool manual)
{
    return RequestRefusal::errorOf([&] { ProjectSyncRules::validate(path, manual); });
}

std::optional<RPCErrorInfo> formError(const std::string& path)
{
    return RequestRefusal::errorOf([&] { ProjectSyncRules::validateForm(path); });
}

} // namespace

TEST(ProjectSyncRules, ExcludesAndProtectsNamesInAnyCase)
{
    EXPECT_EQ(ProjectSyncRules::excludedNames().size(), 34U);
    EXPECT_TRUE(ProjectSyncRules::excludedNames().contains("DerivedData"));

    struct Case {
        std::string name;
        bool excluded;
        bool protectedName;
    };
    const Case cases[] = {
        {"node_modules", true, false},
        {"Node_Modules", true, false},
        {"deriveddata", true, false},
        {"PODS", true, false},
        {".DS_STORE", true, false},
        {".env", true, true},
        {".ENV", true, true},
        {".env.", true, true},
        {".env.local", true, true},
        {"env", false, false},
        {"my.env", false, false},
        {".envrc", false, false},
        {".git", true, true},
        {".GIT", true, true},
        {".ssh", true, true},
        {".ambrel-backups", false, true},
        {".ambrel-transfer-", false, true},
        {".AMBREL-TRANSFER-x1", false, true},
        {"build", true, false},
        {".venv", true, false},
        {".gitignore", false, false},
        // Full lower-casing: "İ" becomes "i" and a combining dot, so this is not ".git".
        {".G\xC4\xB0T", false, false},
        {"TARGET", true, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ProjectSyncRules::excludes(testCase.name), testCase.excluded);
        EXPECT_EQ(ProjectSyncRules::protects(testCase.name), testCase.protectedName);
    }
}

TEST(ProjectSyncRules, ValidatesPathsPerMode)
{
    struct Case {
        const char* name;
        std::string path;
        bool automaticPasses;
        bool manualPasses;
        bool formPasses;
    };
    const Case cases[] = {
        {"plain", "src/main.cpp", true, true, true},
        {"empty", "", false, false, false},
        {"absolute", "/etc/passwd", false, false, false},
        {"NUL", std::string("a\0b", 3), false, false, false},
        {"double slash", "src//main.cpp", false, false, false},
        {"trailing slash", "src/", false, false, false},
        {"dot", "src/./main.cpp", false, false, false},
        {"dot dot", "src/../main.cpp", false, false, false},
        {"only dot dot", "..", false, false, false},
        {"deep .git", "a/b/.git/config", false, false, true},
        {".GIT in upper case", ".GIT/HEAD", false, false, true},
        {"node_modules", "web/node_modules/x.js", false, true, true},
        {"backups", ".ambrel-backups/a", true, false, true},
        {"transfer file", "docs/.ambrel-transfer-123", true, false, true},
        {"env file", "config/.env.production", false, false, true},
        {"three dots", "a/.../b", true, true, true},
        {"two dots and more", "..hidden", true, true, true},
        {"spaces", "my folder/a b.txt", true, true, true},
        {"gitignore", ".gitignore", true, true, true},
        {"backslash", "a\\..\\b", true, true, true},
        {"accented name", "Caf\xC3\xA9/notes.md", true, true, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const RPCErrorInfo refused{
            RPCErrorInfo::Code::Invalid, "Invalid or excluded project sync path: " + testCase.path};
        EXPECT_EQ(validationError(testCase.path, false),
            testCase.automaticPasses ? std::nullopt : std::optional(refused));
        EXPECT_EQ(validationError(testCase.path, true), testCase.manualPasses ? std::nullopt : std::optional(refused));
        EXPECT_EQ(formError(testCase.path), testCase.formPasses ? std::nullopt : std::optional(refused));
    }
}

TEST(ProjectSyncRules, SyncFileStateNeedsAllKeys)
{
    const SyncFileState state{"abc", 12, true};
    EXPECT_EQ(encodeDocument(state, DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"sha256":"abc","size":12,"executable":true})"));
    EXPECT_EQ(decodeJSON<SyncFileState>(R"({"sha256":"abc","size":12,"executable":true})"), state);
    EXPECT_THROW(decodeJSON<SyncFileState>(R"({"sha256":"abc","size":12})"), DecodeError);
    EXPECT_THROW(decodeJSON<SyncFileState>(R"({"sha256":"abc","size":"12","executable":true})"), DecodeError);
    EXPECT_THROW(decodeJSON<SyncFileState>(R"({"sha256":"abc","size":12,"executable":1})"), DecodeError);
}

TEST(ProjectSyncProgress, FractionIsClampedAndNeedsAPositiveTotal)
{
    EXPECT_EQ((ProjectSyncProgress{"m", 3, 0, std::nullopt}.fraction()), std::nullopt);
    EXPECT_EQ((ProjectSyncProgress{"m", std::nullopt, 6, std::nullopt}.fraction()), std::nullopt);
    EXPECT_EQ((ProjectSyncProgress{"m", 3, 6, std::nullopt}.fraction()), 0.5);
    EXPECT_EQ((ProjectSyncProgress{"m", 9, 6, std::nullopt}.fraction()), 1.0);
    EXPECT_EQ((ProjectSyncProgress{"m", -2, 6, std::nullopt}.fraction()), 0.0);
}

} // namespace ProjectSyncRulesTests
