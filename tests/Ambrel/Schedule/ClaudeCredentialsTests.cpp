/*
 * Checks how ClaudeCredentials are parsed from JSON and read from the file below a home folder.
 * The parse cases separate the required token from the optional members, and the read test
 * replaces the file step by step with a link, a file at the size limit, one beyond it and a pipe.
 */
#include "Ambrel/Schedule/ClaudeCredentials.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace ClaudeCredentialsTests {

using Ambrel::Schedule::ClaudeCredentials;
using Foundation::Date;

TEST(ClaudeCredentialsParse, TakesTheTokenAndWhatIsOfTheRightKind)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<ClaudeCredentials> credentials;
    };
    // The expiry is in milliseconds: 1700000000500 becomes 1700000000.5 seconds. An optional
    // member of the wrong type is dropped alone, but without a text token there are no
    // credentials.
    const Case cases[] = {
        {"all members",
            R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1700000000500,"subscriptionType":"pro",)"
            R"("rateLimitTier":"x","refreshToken":"r"},"other":1})",
            ClaudeCredentials{"t", Date{1700000000.5}, "pro", "x"}},
        {"expiry as text", R"({"claudeAiOauth":{"accessToken":"t","expiresAt":"1700000000500","subscriptionType":7}})",
            ClaudeCredentials{"t", std::nullopt, std::nullopt, std::nullopt}},
        {"token as number", R"({"claudeAiOauth":{"accessToken":7}})", std::nullopt},
        {"no token", R"({"claudeAiOauth":{"expiresAt":1}})", std::nullopt},
        {"no sign-in", R"({"accessToken":"t"})", std::nullopt},
        {"sign-in not an object", R"({"claudeAiOauth":"t"})", std::nullopt},
        {"not JSON", R"({"claudeAiOauth":)", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ClaudeCredentials::parse(testCase.json), testCase.credentials);
    }
}

TEST(ClaudeCredentialsRead, ReadsOnlyASmallRegularFile)
{
    TestSupport::TemporaryFolder home;
    const auto file = ClaudeCredentials::file(home.path());
    EXPECT_EQ(ClaudeCredentials::read(home.path()), std::nullopt);

    std::filesystem::create_directories(file.parent_path());
    const std::string json = R"({"claudeAiOauth":{"accessToken":"t"}})";
    std::ofstream(home.path() / "elsewhere.json") << json;
    // The link's target holds valid credentials, so the empty result comes from the link itself.
    std::filesystem::create_symlink(home.path() / "elsewhere.json", file);
    EXPECT_EQ(ClaudeCredentials::read(home.path()), std::nullopt);

    // The link has to go first, or the next write would pass through it into elsewhere.json.
    std::filesystem::remove(file);
    // Spaces pad the JSON to exactly 65536 bytes, the largest size still accepted; they leave it
    // valid.
    std::ofstream(file) << json << std::string(64 * 1024 - json.size(), ' ');
    EXPECT_EQ(ClaudeCredentials::read(home.path()), (ClaudeCredentials{"t", std::nullopt, std::nullopt, std::nullopt}));

    // One byte more, 65537, and the same credentials are refused.
    std::ofstream(file, std::ios::app) << ' ';
    EXPECT_EQ(ClaudeCredentials::read(home.path()), std::nullopt);

    // mkfifo fails if the path already exists.
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); // Nobody writes: a reader that waited would never end.
    EXPECT_EQ(ClaudeCredentials::read(home.path()), std::nullopt);
}

} // namespace ClaudeCredentialsTests
