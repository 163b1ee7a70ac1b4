/*
 * Checks how an approval request becomes the model of its card. Each test builds an item with
 * `request`, passes it to `make` and compares the result: a pending request yields a primary
 * button and the remaining ones, a decided one yields an outcome text.
 */
#include "Ambrel/UIModels/Chat/ApprovalCardViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelProtocol::ApprovalOption;
using AmbrelProtocol::DecisionState;
using Kind = AmbrelProtocol::ApprovalOptionKind;
using Button = ApprovalCardViewModel::Button;

namespace {

// Leaving out `state` gives a default DecisionState, which the card shows as pending.
AmbrelProtocol::ApprovalItem request(std::vector<ApprovalOption> options, DecisionState state = {})
{
    AmbrelProtocol::ApprovalItem item;
    item.title = "Run tests";
    item.options = std::move(options);
    item.state = std::move(state);
    return item;
}

} // namespace

TEST(ApprovalCardViewModel, ChoosesThePrimaryAndTheRest)
{
    struct Case {
        const char* name;
        std::vector<ApprovalOption> options;
        std::optional<Button> primary;
        std::vector<Button> others;
    };
    // The last member of a Button is true for reject options among the others, but false for a
    // primary, even when that is a reject. In the third case the primary takes id "a", so "Again"
    // with the same id is dropped and only "Never" remains.
    const Case cases[] = {
        {"allow once is primary",
            {{"r", "Reject", Kind::RejectOnce}, {"a", "Allow", Kind::AllowOnce}, {"al", "Always", Kind::AllowAlways}},
            Button{"a", "Allow", false}, {{"r", "Reject", true}, {"al", "Always", false}}},
        {"else the first, in ink", {{"r", "Reject", Kind::RejectOnce}, {"c", "Pick", Kind::Choice}},
            Button{"r", "Reject", false}, {{"c", "Pick", false}}},
        {"options sharing the primary's id go", {{"a", "Allow", Kind::AllowOnce}, {"a", "Again", Kind::AllowAlways},
            {"n", "Never", Kind::RejectAlways}}, Button{"a", "Allow", false}, {{"n", "Never", true}}},
        {"single", {{"a", "Allow", Kind::AllowAlways}}, Button{"a", "Allow", false}, {}},
        {"none", {}, std::nullopt, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto model = ApprovalCardViewModel::make(request(testCase.options));
        EXPECT_EQ(model.decision, ApprovalCardViewModel::Decision::Pending);
        EXPECT_EQ(model.primary, testCase.primary);
        EXPECT_EQ(model.others, testCase.others);
    }
}

TEST(ApprovalCardViewModel, ShowsTheOutcomeOnceDecided)
{
    std::vector<ApprovalOption> options{{"a", "Allow", Kind::AllowOnce}};
    // The outcome joins the option's label and the deciding device with a dot; without a device,
    // as in the rejected case below, the label stands alone. The primary button is gone although
    // the item still carries its option.
    auto byPhone = ApprovalCardViewModel::make(request(options, {DecisionState::Resolved{"Allow", true, "Phone"}}));
    EXPECT_EQ(byPhone.decision, ApprovalCardViewModel::Decision::Resolved);
    EXPECT_EQ(byPhone.outcome, "Allow · Phone");
    EXPECT_TRUE(byPhone.allowed);
    EXPECT_FALSE(byPhone.primary);

    auto rejected = ApprovalCardViewModel::make(request(options, {DecisionState::Resolved{"Reject", false, std::nullopt}}));
    EXPECT_EQ(rejected.outcome, "Reject");
    EXPECT_FALSE(rejected.allowed);

    auto cancelled = ApprovalCardViewModel::make(request(options, {DecisionState::Cancelled{}}));
    EXPECT_EQ(cancelled.decision, ApprovalCardViewModel::Decision::Cancelled);
    EXPECT_EQ(cancelled.outcome, "Cancelled");
}
