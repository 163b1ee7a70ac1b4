/*
 * Checks how timeline messages turn into the rows and boxes that the chat shows. Message bodies go
 * through the make functions, and the tests compare the resulting texts, symbols, chips and
 * actions. The last test takes the longer path: a prompt input first becomes a pending timeline
 * item, which then goes through the same row model as a confirmed message. The current time is
 * passed in, so the relative time texts do not depend on the clock.
 */
#include "Ambrel/UIModels/Chat/MessageRowViewModels.hpp"
#include "Ambrel/UIModels/Chat/PendingMessagePreviewModel.hpp"
#include "Ambrel/UIModels/Chat/TimelineRowViewModel.hpp"

#include "TimelineFixtures.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using namespace TimelineFixtures;
using Action = MessageAction;

// The two flags only allow an action; the id has its say too. "pending-7" comes with both flags
// true and still gets nothing but Copy, while "m1" with the same flags gets all three actions.
TEST(UserMessageRowViewModel, OffersRewindAndEditOnlyForConfirmedMessages)
{
    struct Case {
        const char* id;
        bool rewind;
        bool edit;
        std::vector<Action> buttons;
        std::vector<Action> menu;
    };
    // The menu holds the same actions as the buttons in reverse order: Copy, Rewind, Edit on the
    // buttons is Edit, Rewind, Copy in the menu.
    const Case cases[] = {
        {"m1", true, true, {Action::Copy, Action::Rewind, Action::Edit}, {Action::Edit, Action::Rewind, Action::Copy}},
        {"pending-7", true, true, {Action::Copy}, {Action::Copy}},
        {"m2", false, false, {Action::Copy}, {Action::Copy}},
        {"m3", false, true, {Action::Copy, Action::Edit}, {Action::Edit, Action::Copy}},
    };
    const Foundation::Date now{1000};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.id);
        // Dated 990 against a current time of 1000, so the message is ten seconds old and reads
        // "Just now".
        auto message = item(testCase.id, user(), 990);
        auto model = UserMessageRowViewModel::make(message, std::get<TimelineBody::User>(message.body.value),
            testCase.rewind, testCase.edit, now);
        EXPECT_EQ(model.buttons, testCase.buttons);
        EXPECT_EQ(model.menu, testCase.menu);
        EXPECT_EQ(model.timeText, "Just now");
    }
}

TEST(UserMessageRowViewModel, ChipsAndBubble)
{
    // Only "//" followed by the exact title makes a quick-start chip. "Summarize" lacks the
    // slashes and "//summarize" differs in case, so both become plain references with "@" in
    // front. The path given twice is there to show that duplicates are kept.
    TimelineBody::User message{"", {}, {"//Summarize", "Summarize", "//summarize", "src/a.cpp", "src/a.cpp"}};
    auto model = UserMessageRowViewModel::make(item("m", {message}), message, false, false, Foundation::Date{0});
    EXPECT_FALSE(model.showsBubble);
    ASSERT_EQ(model.chips.size(), 5u);
    EXPECT_EQ(model.chips[0].prompt, QuickStartPrompt::Summarize);
    EXPECT_EQ(model.chips[1], (ReferenceChip{std::nullopt, "@Summarize"}));
    EXPECT_EQ(model.chips[2], (ReferenceChip{std::nullopt, "@//summarize"}));
    EXPECT_EQ(model.chips[3], model.chips[4]);
    // Only an empty text hides the bubble; blanks count as text here and are not trimmed away.
    message.text = "  ";
    EXPECT_TRUE(UserMessageRowViewModel::make(item("m", {message}), message, false, false, {}).showsBubble);
}

TEST(TimelineRowViewModel, DrawsItsOwnBoxes)
{
    using AmbrelProtocol::PlanStep;
    auto plan = PlanBoxViewModel::make({{"a", PlanStep::State::Completed}, {"b", PlanStep::State::InProgress},
        {"c", PlanStep::State::Pending}});
    EXPECT_EQ(plan.steps[0], (PlanBoxViewModel::Step{"a", "checkmark.circle.fill", Palette::success, true}));
    EXPECT_EQ(plan.steps[1].symbol, "circle.dotted");
    EXPECT_EQ(plan.steps[2].symbol, "circle");
    EXPECT_FALSE(plan.steps[2].struck);

    auto files = FileListViewModel::make({std::nullopt, {{"1", "a.png", "", 0, {}, {}}, {"2", "b.pdf", "", 0, {}, {}}}});
    // The names are joined with the ideographic comma U+3001 and no space. A body with a text but
    // no files gives an empty string.
    EXPECT_EQ(files.names, "a.png\u3001b.pdf");
    EXPECT_EQ(FileListViewModel::make({"see", {}}).names, "");

    EXPECT_EQ(NoticeLineViewModel::make({"error", "bad"}).tint, Palette::danger);
    // The kind is compared with its case: "Error" is not "error" and falls back to the information
    // symbol.
    EXPECT_EQ(NoticeLineViewModel::make({"Error", "bad"}).symbol, "info.circle");

    AmbrelProtocol::QuestionItem question;
    question.questionId = "q";
    question.options = {{"o1", "One", std::nullopt}, {"o2", "Two", std::nullopt}};
    EXPECT_TRUE(QuestionBoxViewModel::make(question).enabled);
    // A question that is no longer open is disabled but keeps its options, so the box can still
    // show what was asked.
    question.state = {AmbrelProtocol::DecisionState::Cancelled{}};
    auto answered = QuestionBoxViewModel::make(question);
    EXPECT_FALSE(answered.enabled);
    EXPECT_EQ(answered.options.size(), 2u);
}

TEST(UserMessageRowViewModel, APendingFirstMessageShowsItsImageReferenceAndQuickStartTagWithCopyOnly)
{
    AmbrelProtocol::PromptInput input;
    input.text = "Fix the build";
    input.images = {{"image/png", "AAAA", std::string("shot.png")}};
    // The first reference has a plain name and gets "@". The second is built from title() so that
    // it matches the quick-start prompt whatever that title is.
    input.references = {{"notes.md", std::nullopt, "notes"}, {"//" + title(QuickStartPrompt::Analyze), "ambrel://prompt/analyze", "…"}};
    input.files = std::vector<AmbrelProtocol::PromptInput::FileMention>{{"/p/a.txt", "a.txt", false}};
    const auto pending = PendingMessagePreviewModel::makeItem("pending-1", input, Foundation::Date{995});

    // Both flags are true on purpose of the check: the Copy-only result below can then come only
    // from the pending item itself.
    const auto model = UserMessageRowViewModel::make(
        pending, std::get<TimelineBody::User>(pending.body.value), true, true, Foundation::Date{1000});
    EXPECT_EQ(model.text, "Fix the build");
    ASSERT_EQ(model.attachments.size(), 1u) << "a file mention is not shown";
    EXPECT_EQ(model.attachments[0].name, "shot.png");
    EXPECT_EQ(model.chips, (std::vector<ReferenceChip>{{std::nullopt, "@notes.md"},
                               {QuickStartPrompt::Analyze, "//" + title(QuickStartPrompt::Analyze)}}));
    EXPECT_EQ(model.timeText, "Just now");
    EXPECT_EQ(model.buttons, std::vector<Action>{Action::Copy});
}
