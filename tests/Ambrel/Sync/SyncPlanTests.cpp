/*
 * Checks planDirection, which weighs a source manifest and a destination manifest against a
 * baseline and sorts paths into changes and conflicts. A path counts as a change when the source
 * alone moved away from the baseline, and as a conflict when both sides moved away from it and now
 * differ. One test walks a table of single-path cases, the other fills the manifests with several
 * paths and checks the order of both lists.
 */
#include "Ambrel/Sync/SyncPlan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace SyncPlanTests {

using namespace Ambrel::Sync;
using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;

TEST(SyncPlan, FollowsTheDecisionRows)
{
    // The first three states differ from each other in text and number. The fourth equals the
    // first except for its flag, so the permission rows depend on that flag alone.
    const SyncFileState one{"aa", 1, false};
    const SyncFileState two{"bb", 2, false};
    const SyncFileState three{"cc", 3, false};
    const SyncFileState oneExecutable{"aa", 1, true};
    using State = std::optional<SyncFileState>;
    enum class Outcome { Nothing, Change, Conflict };
    struct Row {
        const char* name;
        // An empty optional leaves the path out of that manifest.
        State source;
        State destination;
        State baseline;
        Outcome outcome;
    };
    // In "changed on the source" the states are two, one, one: the destination still equals the
    // baseline, so the path is a change. In "destination changed" they are one, two, one: the
    // source has not moved, so this direction has nothing to do.
    const Row rows[] = {
        {"gone on both", std::nullopt, std::nullopt, one, Outcome::Nothing},
        {"same on both", one, one, std::nullopt, Outcome::Nothing},
        {"same on both, baseline differs", one, one, two, Outcome::Nothing},
        {"new on the destination", std::nullopt, one, std::nullopt, Outcome::Nothing},
        {"destination changed", one, two, one, Outcome::Nothing},
        {"destination deleted", one, std::nullopt, one, Outcome::Nothing},
        {"new on the source", one, std::nullopt, std::nullopt, Outcome::Change},
        {"changed on the source", two, one, one, Outcome::Change},
        {"deleted on the source", std::nullopt, one, one, Outcome::Change},
        {"permission changed on the source", oneExecutable, one, one, Outcome::Change},
        {"created on both differently", one, two, std::nullopt, Outcome::Conflict},
        {"changed on both differently", two, three, one, Outcome::Conflict},
        {"changed on source, deleted on destination", two, std::nullopt, one, Outcome::Conflict},
        {"deleted on source, changed on destination", std::nullopt, two, one, Outcome::Conflict},
        {"permission on one side, content on the other", oneExecutable, two, one, Outcome::Conflict},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SyncManifest source, destination, baseline;
        if (row.source)
            source["f"] = *row.source;
        if (row.destination)
            destination["f"] = *row.destination;
        if (row.baseline)
            baseline["f"] = *row.baseline;
        const auto plan = planDirection(source, destination, baseline);
        const std::vector<std::string> path{"f"};
        // Both lists are compared for each row, so a path that lands in the wrong list, or in
        // both, fails.
        EXPECT_EQ(plan.changes, row.outcome == Outcome::Change ? path : std::vector<std::string>{});
        EXPECT_EQ(plan.conflicts, row.outcome == Outcome::Conflict ? path : std::vector<std::string>{});
    }
    EXPECT_EQ(planDirection({}, {}, {}), SyncPlan{});
}

TEST(SyncPlan, ListsPathsInByteOrder)
{
    const SyncFileState state{"aa", 1, false};
    const SyncFileState other{"bb", 1, false};
    // The names separate byte order from other orders: '/' (0x2F) comes before '0' (0x30) and '1'
    // (0x31), and 'B' (0x42) before 'b' (0x62).
    SyncManifest source{{"src1", state}, {"src/a", state}, {"b", state}, {"B", state}, {"src0/x", state},
        {"both", state}};
    // "onlyHere" and "gone" must appear in neither list, since the source has nothing to send or
    // delete for them.
    SyncManifest destination{{"both", other}, {"onlyHere", state}};
    SyncManifest baseline{{"gone", state}};
    const auto plan = planDirection(source, destination, baseline);
    EXPECT_EQ(plan.changes, (std::vector<std::string>{"B", "b", "src/a", "src0/x", "src1"}));
    EXPECT_EQ(plan.conflicts, (std::vector<std::string>{"both"}));
}

} // namespace SyncPlanTests
