/*
 * Checks the card that closes a turn in the chat: its title, the limited list of changed files and
 * the duration text. The summaries come from the shared timeline fixtures, are passed to
 * TurnEndCardViewModel::make and compared field by field.
 */
#include "Ambrel/UIModels/Chat/TurnEndCardViewModel.hpp"

#include "TimelineFixtures.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace TurnEndCardViewModelTests {

using Outcome = AmbrelProtocol::TurnSummary::Outcome;

namespace {

// Unwraps the summary from the body that turnEnd builds. std::get would throw for another kind of
// body, but turnEnd makes just this one.
AmbrelProtocol::TurnSummary summaryOf(Outcome outcome, std::size_t files)
{
    return std::get<AmbrelProtocol::TimelineBody::TurnEnd>(TimelineFixtures::turnEnd(outcome, files).value).item;
}

} // namespace

TEST(TurnEndCardViewModel, TitlesFilesAndRemainder)
{
    struct Case {
        Outcome outcome;
        std::size_t files;
        std::string title;
        std::size_t rows;
        std::optional<std::string> more;
    };
    // At most 8 files get a row and the rest are counted: 9 files leave 1 more, 20 leave 12. Only
    // a completed turn puts the file count in its title; a cancelled one reads "Stopped" but still
    // lists its files.
    const Case cases[] = {
        {Outcome::Completed, 0, "Turn finished", 0, std::nullopt},
        {Outcome::Completed, 1, "Changes · 1 files", 1, std::nullopt},
        {Outcome::Completed, 8, "Changes · 8 files", 8, std::nullopt},
        {Outcome::Completed, 9, "Changes · 9 files", 8, "1 more files"},
        {Outcome::Completed, 20, "Changes · 20 files", 8, "12 more files"},
        {Outcome::Cancelled, 2, "Stopped", 2, std::nullopt},
        {Outcome::Failed, 0, "Error", 0, std::nullopt},
        {Outcome::Refused, 0, "The agent refused the request", 0, std::nullopt},
        {Outcome::Limit, 0, "Limit reached", 0, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title + " " + std::to_string(testCase.files));
        auto model = TurnEndCardViewModel::make(summaryOf(testCase.outcome, testCase.files));
        EXPECT_EQ(model.title, testCase.title);
        EXPECT_EQ(model.files.size(), testCase.rows);
        EXPECT_EQ(model.more, testCase.more);
        EXPECT_EQ(model.canViewDiff, testCase.files > 0);
    }
    auto summary = summaryOf(Outcome::Completed, 1);
    // The fixture gives each file one added and no removed line. Clearing the addition shows that
    // zeros are still written with their signs, the minus being U+2212 and not a hyphen.
    summary.files[0].additions = 0;
    EXPECT_EQ(TurnEndCardViewModel::make(summary).files[0],
        (TurnEndCardViewModel::FileRow{"f0", "+0", "\u22120"}));
}

TEST(TurnEndCardViewModel, DurationInNarrowMinutesAndSeconds)
{
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // Milliseconds are cut to whole seconds, so 999 gives 0s. Zero seconds are left out after
    // minutes: 120'400 is 2m. Minutes don't roll over into hours, as 3'725 seconds are 62 times 60
    // plus 5, and a negative duration counts as zero.
    const Case cases[] = {
        {65'000, "· 1m 5s"},
        {120'400, "· 2m"},
        {999, "· 0s"},
        {3'725'000, "· 62m 5s"},
        {-5, "· 0s"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.ms);
        EXPECT_EQ(turnDurationText(testCase.ms), testCase.text);
    }
}

} // namespace TurnEndCardViewModelTests
