/*
 * Checks that the digest of a sync manifest is 64 characters long, is the same for an equal copy
 * and changes with each single difference tried, including characters that merely move from one
 * field to another.
 */
#include "AmbrelProtocol/SyncFileState.hpp"

#include <gtest/gtest.h>

#include <string>

namespace SyncFileStateTests {

using AmbrelProtocol::SyncFileState;
using AmbrelProtocol::SyncManifest;
using AmbrelProtocol::digestOf;

TEST(SyncManifestDigest, IsEqualOnlyForEqualManifests)
{
    const SyncManifest manifest{{"a/b.txt", {"aa11", 12, false}}, {"c", {"bb22", 3, true}}};
    EXPECT_EQ(digestOf(manifest), digestOf(SyncManifest(manifest)));
    EXPECT_EQ(digestOf(manifest).size(), 64u);
    struct Case {
        const char* name;
        SyncManifest other;
    };
    // The last two rows move characters without adding new ones. Path "c" with "bb22" and path
    // "cb" with "b22" both join to "cbb22", so a digest over plainly joined fields would miss that
    // change; field ends have to count.
    const Case cases[] = {
        {"a path renamed", {{"a/b.txt", {"aa11", 12, false}}, {"d", {"bb22", 3, true}}}},
        {"a content changed", {{"a/b.txt", {"aa12", 12, false}}, {"c", {"bb22", 3, true}}}},
        {"a size changed", {{"a/b.txt", {"aa11", 13, false}}, {"c", {"bb22", 3, true}}}},
        {"an executable bit changed", {{"a/b.txt", {"aa11", 12, false}}, {"c", {"bb22", 3, false}}}},
        {"a file missing", {{"a/b.txt", {"aa11", 12, false}}}},
        {"a field's end moved into the next", {{"a/b.txt", {"aa11", 12, false}}, {"cb", {"b22", 3, true}}}},
        {"a size's digits moved", {{"a/b.txt", {"aa11", 1, false}}, {"c", {"bb22", 23, true}}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(digestOf(row.other), digestOf(manifest));
    }
    EXPECT_NE(digestOf({}), digestOf({{"", {"", 0, false}}}));
}

} // namespace SyncFileStateTests
