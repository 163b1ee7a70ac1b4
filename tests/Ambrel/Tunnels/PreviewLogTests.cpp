/*
 * Checks that PreviewLog counts visible characters correctly while text arrives in arbitrary
 * pieces, and that only appendOutput shortens the log.
 */
#include "Ambrel/Tunnels/PreviewLog.hpp"

#include "Foundation/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PreviewLogTests {

using Ambrel::Tunnels::PreviewLog;

TEST(PreviewLog, CountsCharactersThatJoinAcrossChunks)
{
    const std::string flag = "\U0001F1EB\U0001F1F7";
    // All but the last case split one visible character between chunks. "a\r" counts 2 and adding
    // "\nb" makes 3, not 4, because carriage return and line feed together are one character.
    const std::vector<std::vector<std::string>> cases{
        {"a\r", "\nb"},
        {"caf", "e", "\u0301", "!"},
        {"\U0001F1EB", "\U0001F1F7\U0001F1EB", "\U0001F1F7"},
        {"\U0001F469", "\u200D", "\U0001F4BB", " done"},
        {"", "x", ""},
    };
    for (const auto& chunks : cases) {
        PreviewLog log;
        std::string whole;
        for (const auto& chunk : chunks) {
            log.appendOutput(chunk);
            whole += chunk;
            EXPECT_EQ(log.characterCount(), Foundation::UnicodeText::characterCount(whole)) << whole;
        }
        EXPECT_EQ(log.text(), whole);
    }
}

TEST(PreviewLog, OnlyStreamedOutputCutsToTheLastCharacters)
{
    PreviewLog log;
    log.append(std::string(PreviewLog::maxCharacters + 5, 'a'));
    EXPECT_EQ(log.characterCount(), PreviewLog::maxCharacters + 5);

    std::string accented;
    for (int index = 0; index < 10; ++index)
        accented += "e\u0301";
    log.appendOutput(accented);
    EXPECT_EQ(log.characterCount(), PreviewLog::keptCharacters);
    EXPECT_EQ(Foundation::UnicodeText::characterCount(log.text()), PreviewLog::keptCharacters);
    EXPECT_TRUE(log.text().ends_with(accented));
    // The cut takes from the front: the ten accented characters stay whole at the end, and
    // one-byte letters fill the other keptCharacters - 10 places, so this byte position equals a
    // character count.
    EXPECT_EQ(log.text().find_first_not_of('a'), PreviewLog::keptCharacters - 10);
}

} // namespace PreviewLogTests
