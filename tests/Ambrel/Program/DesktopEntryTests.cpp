/*
 * Checks the texts and files that register the program with the desktop as an application and as
 * the handler of its address scheme. The first two tests hand strings to text functions and
 * compare the results; the last lets installDesktopEntry() work on real files in a temporary
 * folder. Its steps must keep their order, because each call starts from the files the step before
 * it left behind.
 */
#include "Ambrel/Program/DesktopEntry.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace DesktopEntryTests {

TEST(DesktopEntry, SetsTheHandlerInItsGroupAndKeepsEveryOtherLine)
{
    // Each pair is the text before and the text expected after. A text without the group gets a
    // blank line and then the group, but an empty one gets no blank line. In the third pair the
    // key lands after the group's last entry, not at the end of the text. In the fourth the same
    // key in the other group stays, and the missing final newline is added.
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
        // A second pass must change nothing, so repeated calls neither add the key twice nor pile
        // up blank lines.
        EXPECT_EQ(Ambrel::Program::withDefaultHandler(after), after);
    }
}

TEST(DesktopEntry, NamesTheProgramByItsPathQuotedForTheExecKey)
{
    // The raw strings show the backslashes as the file holds them: a\b becomes a\\b for the
    // command line and then a\\\\b in the key's string.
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
        // The newlines on both sides make this match a whole line, so extra text around the key
        // fails.
        EXPECT_NE(text.find(std::string("\n") + exec + "\n"), std::string::npos) << text;
    }
}

// A file that cannot be opened reads as an empty text, so a missing entry shows up as a failed
// comparison.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A program run from a build tree writes its own entry; an installed one leaves the menu to
// its package's entry, and takes away the entry a build tree's run wrote, which would hide it,
// but never one the user wrote.
TEST(DesktopEntry, IsWrittenOnlyForAProgramWithoutAnInstalledEntry)
{
    TestSupport::TemporaryFolder folder;
    const auto data = folder.path() / "data";
    const auto config = folder.path() / "config";
    const auto built = folder.path() / "clone" / "build" / "src" / "ambrel";
    const auto installed = folder.path() / "usr" / "bin" / "ambrel";
    const auto userEntry = data / "applications" / "ambrel.desktop";
    std::filesystem::create_directories(folder.path() / "usr" / "share" / "applications");
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // next call looks for it.
    std::ofstream(folder.path() / "usr" / "share" / "applications" / "ambrel.desktop") << "[Desktop Entry]\n";
    EXPECT_EQ(Ambrel::Program::installedEntryOf(installed), folder.path() / "usr/share/applications/ambrel.desktop");

    Ambrel::Program::installDesktopEntry(data, config, built);
    EXPECT_EQ(readText(userEntry), Ambrel::Program::desktopEntryText(built));
    EXPECT_TRUE(Ambrel::Program::isOwnEntryText(readText(userEntry)));

    Ambrel::Program::installDesktopEntry(data, config, installed);
    EXPECT_FALSE(std::filesystem::exists(userEntry));
    EXPECT_EQ(readText(config / "mimeapps.list"), "[Default Applications]\nx-scheme-handler/ambrel=ambrel.desktop\n");

    // One added line is enough for the text to count as the user's.
    const std::string usersOwn = Ambrel::Program::desktopEntryText(built) + "Icon=my-icon\n";
    EXPECT_FALSE(Ambrel::Program::isOwnEntryText(usersOwn));
    std::ofstream(userEntry) << usersOwn;
    Ambrel::Program::installDesktopEntry(data, config, installed);
    EXPECT_EQ(readText(userEntry), usersOwn);
}

} // namespace DesktopEntryTests
