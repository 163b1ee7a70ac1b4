/*
 * Checks that the PRETTY_NAME value is taken from os-release text under shell-like quoting rules,
 * and that the host's device and model names can be read.
 */
#include "Ambrel/Support/HostFacts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace HostFactsTests {

using Ambrel::Support::osReleasePrettyName;

TEST(HostFacts, ReadsThePrettyNameAsTheShellWould)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> expected;
    };
    // Inside double quotes a backslash protects a quote, a backslash or a dollar sign, so $HOME
    // stays as text and is not expanded. The single-quoted row also drops the carriage return at
    // the line end.
    const Case cases[] = {
        {"double quotes", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
            "Debian GNU/Linux 12 (bookworm)"},
        {"escapes", "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"", "Say \"hi\" \\ $HOME"},
        {"single quotes", "PRETTY_NAME='Arch Linux'\r\n", "Arch Linux"},
        {"bare", "PRETTY_NAME=Alpine", "Alpine"},
        {"the last one wins", "PRETTY_NAME=One\nPRETTY_NAME=Two\n", "Two"},
        {"a longer key is another key", "PRETTY_NAME_EXTRA=x\n#PRETTY_NAME=y\n", std::nullopt},
        {"none", "", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(osReleasePrettyName(row.text), row.expected);
    }
    EXPECT_FALSE(Ambrel::Support::hostDeviceName().empty());
    // Comparing addresses shows that both calls return a reference to the same object.
    EXPECT_EQ(&Ambrel::Support::hostModelName(), &Ambrel::Support::hostModelName());
}

} // namespace HostFactsTests
