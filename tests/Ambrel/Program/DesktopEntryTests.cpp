#include "Ambrel/Program/DesktopEntry.hpp"

#include <gtest/gtest.h>

namespace DesktopEntryTests {

TEST(DesktopEntry, SetsTheHandlerInItsGroupAndKeepsEveryOtherLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "[Default Applications]\nx-scheme-handler/ambrel=ambrel.desktop\n"},
        {"[Added Associations]\ntext/plain=vim.desktop;\n",
            "[Added Associations]\ntext/plain=vim.desktop;\n\n"
            "[Default Applications]\nx-scheme-handler/ambrel=ambrel.desktop\n"},
        {"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\ntext/plain=vim.desktop;\n",
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/ambrel=ambrel.desktop\n\n"
            "[Added Associations]\ntext/plain=vim.desktop;\n"},
        {"[Added Associations]\nx-scheme-handler/ambrel=other.desktop\n[Default Applications]\n"
         "x-scheme-handler/ambrel=other.desktop\ntext/html=firefox.desktop",
            "[Added Associations]\nx-scheme-handler/ambrel=other.desktop\n[Default Applications]\n"
            "x-scheme-handler/ambrel=ambrel.desktop\ntext/html=firefox.desktop\n"},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before);
        EXPECT_EQ(Ambrel::Program::withDefaultHandler(before), after);
        EXPECT_EQ(Ambrel::Program::withDefaultHandler(after), after);
    }
}

TEST(DesktopEntry, NamesTheProgramByItsPathQuotedForTheExecKey)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/ambrel/ambrel", R"(Exec="/opt/ambrel/ambrel" %u)"},
        {"/home/a b/it's/ambrel", R"(Exec="/home/a b/it's/ambrel" %u)"},
        // Quote, backquote, dollar and backslash are escaped for the command line, and the
        // backslashes once more for the key's string; a percent sign is doubled.
        {R"(/x/"q" `c` $HOME 100% a\b/ambrel)", R"(Exec="/x/\\"q\\" \\`c\\` \\$HOME 100%% a\\\\b/ambrel" %u)"},
    };
    for (const auto& [program, exec] : cases) {
        SCOPED_TRACE(program);
        const auto text = Ambrel::Program::desktopEntryText(program);
        EXPECT_NE(text.find(std::string("\n") + exec + "\n"), std::string::npos) << text;
    }
}

} // namespace DesktopEntryTests
