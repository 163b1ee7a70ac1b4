/*
 * Checks the order in which the server address is chosen: the user default, then the build
 * setting, then a fixed local address. Each row gives both sources and the text expected from the
 * URL that serverBaseURLFrom returns.
 */
#include "Ambrel/Support/ServiceAddress.hpp"

#include <gtest/gtest.h>

namespace ServiceAddressTests {

using Ambrel::Support::serverBaseURLFrom;

TEST(ServiceAddress, FirstSourceThatYieldsAnAddressWins)
{
    struct Case {
        const char* name;
        std::optional<std::string> userDefault;
        const char* buildSetting;
        const char* expected;
    };
    const Case cases[] = {
        {"user default wins", "https://user.example.test/api", "https://build.example.test", "https://user.example.test/api"},
        {"user default needs no host", "relay", "https://build.example.test", "relay"},
        {"unparsable user default skipped", "http://exa mple.test", "https://build.example.test", "https://build.example.test"},
        {"empty user default skipped", "", "https://build.example.test:8443", "https://build.example.test:8443"},
        {"no user default", std::nullopt, "https://build.example.test", "https://build.example.test"},
        {"build setting without host skipped", std::nullopt, "relay", "http://127.0.0.1:8790"},
        {"build setting with empty host skipped", std::nullopt, "file:///srv/relay", "http://127.0.0.1:8790"},
        {"unparsable build setting skipped", std::nullopt, "https://[::1", "http://127.0.0.1:8790"},
        {"nothing set", std::nullopt, "", "http://127.0.0.1:8790"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(serverBaseURLFrom(testCase.userDefault, testCase.buildSetting).buffer(), testCase.expected);
    }
}

} // namespace ServiceAddressTests
