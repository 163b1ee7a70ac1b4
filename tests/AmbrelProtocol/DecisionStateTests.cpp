/*
 * Pins the wire form of approvals, questions and their decision state, and the text built from a
 * question's answers. Fixture files cover the whole records, while tables of inline JSON cover the
 * state variants in both directions. Reading is more lenient than writing: an unrecognised state
 * becomes pending, whereas the writer emits just the keys that belong to the current case.
 */
#include "AmbrelProtocol/DecisionState.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

namespace DecisionStateTests {

using namespace AmbrelProtocol;
using namespace ProtocolFixtures;

namespace {

// Builds the Resolved case in one expression for the tables below; passing std::nullopt as by
// stands for a decision with no named origin.
DecisionState resolved(std::string choice, bool allowed, std::optional<std::string> by)
{
    return DecisionState{DecisionState::Resolved{std::move(choice), allowed, std::move(by)}};
}

} // namespace

TEST(DecisionRecordsCoding, FixturesRoundTrip)
{
    const auto approval = expectWireRoundTrip<ApprovalItem>("approval-full.json");
    EXPECT_EQ(approval.state, resolved("Allow once", true, "Mac"));
    EXPECT_EQ(approval.options.at(4).kind, ApprovalOptionKind::Choice);
    const auto minimal = expectWireRoundTrip<ApprovalItem>("approval-minimal.json");
    // Absent optionals must be left out of the output entirely, as contains would also find a key
    // whose value is null.
    for (const char* key : {"toolCallId", "subject", "explanation"})
        EXPECT_FALSE(writeWire(minimal).contains(key)) << key;

    const auto question = expectWireRoundTrip<QuestionItem>("question-full.json");
    EXPECT_EQ(question.options.at(1).id, "o2");
    EXPECT_EQ(expectWireRoundTrip<QuestionItem>("question-minimal.json").state, DecisionState{DecisionState::Cancelled{}});
}

TEST(DecisionRecordsCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<ApprovalItem>("approval-invalid.json");
    expectEveryCaseRejected<QuestionItem>("question-invalid.json");
}

TEST(DecisionStateCoding, WritesOnlyTheKeysOfItsCase)
{
    struct Case {
        const char* name;
        DecisionState state;
        const char* json;
    };
    // Each row is checked both ways, so its JSON must be exactly what the writer produces. A
    // resolved state without by has no such key, while allowed is written even when it is false.
    const Case cases[] = {
        {"pending", DecisionState{}, R"({"state":"pending"})"},
        {"cancelled", DecisionState{DecisionState::Cancelled{}}, R"({"state":"cancelled"})"},
        {"resolved without by", resolved("Deny", false, std::nullopt), R"({"state":"resolved","choice":"Deny","allowed":false})"},
        {"resolved by the Mac", resolved("Allow once", true, "Mac"),
            R"({"state":"resolved","choice":"Allow once","allowed":true,"by":"Mac"})"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(writeWire(testCase.state), nlohmann::json::parse(testCase.json));
        EXPECT_EQ(readWireText<DecisionState>(testCase.json), testCase.state);
    }
}

TEST(DecisionStateCoding, ReadingFallsBackToPending)
{
    struct Case {
        const char* name;
        const char* json;
        DecisionState expected;
    };
    // A missing or null allowed counts as true. State words are case-sensitive, so "Resolved"
    // falls back to pending just as "expired" does. The numeric choice shows that other keys are
    // not type-checked when the state is pending or cancelled.
    const Case cases[] = {
        {"choice alone is allowed", R"({"state":"resolved","choice":"Allow once"})", resolved("Allow once", true, std::nullopt)},
        {"allowed null is allowed", R"({"state":"resolved","choice":"x","allowed":null})", resolved("x", true, std::nullopt)},
        {"unknown word", R"({"state":"expired","choice":"x"})", DecisionState{}},
        {"resolved with a capital letter", R"({"state":"Resolved","choice":"x"})", DecisionState{}},
        {"pending ignores other keys", R"({"state":"pending","choice":5})", DecisionState{}},
        {"cancelled ignores other keys", R"({"state":"cancelled","choice":5})", DecisionState{DecisionState::Cancelled{}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto state = readWireText<DecisionState>(testCase.json);
        EXPECT_EQ(state, testCase.expected);
        // Derives the expected flag from the variant itself, so isPending is checked against every
        // row, including those that reached pending by fallback.
        EXPECT_EQ(state.isPending(), std::holds_alternative<DecisionState::Pending>(testCase.expected.value));
    }
}

TEST(ApprovalOptionKind, TextsAndAllowingRule)
{
    EXPECT_EQ(readWireText<ApprovalOption>(R"({"id":"a","name":"Allow","kind":"allow_once"})").kind, ApprovalOptionKind::AllowOnce);
    // Unlike the decision state, an unknown option kind has no fallback: the lookup returns an
    // empty result.
    EXPECT_FALSE(approvalOptionKindFromWire("allow"));
    EXPECT_TRUE(isAllowing(ApprovalOptionKind::AllowOnce));
    EXPECT_TRUE(isAllowing(ApprovalOptionKind::AllowAlways));
    // A plain choice counts as allowing; only the two reject kinds do not.
    EXPECT_TRUE(isAllowing(ApprovalOptionKind::Choice));
    EXPECT_FALSE(isAllowing(ApprovalOptionKind::RejectOnce));
    EXPECT_FALSE(isAllowing(ApprovalOptionKind::RejectAlways));
}

TEST(QuestionAnswerChoice, LettersNamesAndReplyInQuestionOrder)
{
    QuestionItem question;
    // Uses 28 options, two more than there are letters, to reach the end of the alphabet.
    for (int index = 0; index < 28; ++index)
        question.options.push_back({"o" + std::to_string(index), "Option " + std::to_string(index), std::nullopt});

    // Picks follow the question's order, not the order of the ids: o2 then o0 gives A before C.
    // The repeated o0 appears once and the unknown id is dropped. The typed reply comes last with
    // its spaces untouched, joined by the same full-width semicolon.
    EXPECT_EQ(question.answerChoice({"o2", "o0", "o0", "unknown"}, "  use both "),
        "A \u00B7 Option 0\uFF1B" "C \u00B7 Option 2\uFF1B  use both ");
    // Index 24 is Y and 25 is Z; index 27 has no letter of its own and stays at Z, so letters past
    // the 26th option are not unique.
    EXPECT_EQ(question.answerChoice({"o24", "o25", "o27"}, ""),
        "Y \u00B7 Option 24\uFF1BZ \u00B7 Option 25\uFF1BZ \u00B7 Option 27");
    EXPECT_EQ(question.answerChoice({}, "Just this"), "Just this");
    // An unknown id on its own leaves nothing to join, so the result is empty, with no stray
    // separator.
    EXPECT_EQ(question.answerChoice({"nothing"}, ""), "");
}

} // namespace DecisionStateTests
