/*
 * Checks that newUUIDText() gives version 4 identifiers that do not repeat, neither between two
 * threads of a process nor between a process and its forked child. The first test collects texts
 * from both threads and compares them after the join. The second gets the child's text through a
 * pipe.
 */
#include "Foundation/UUIDText.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace UUIDTextTests {

using Foundation::isUUIDText;
using Foundation::newUUIDText;

TEST(UUIDText, IdentifiersAreVersionFourAndNeverRepeat)
{
    // Enough to pass several refills of the buffered random bytes, on two threads at once.
    std::vector<std::string> made;
    // Each thread fills its own vector, so neither needs a lock; this one may be read only after
    // the join.
    std::vector<std::string> other;
    std::thread second([&] {
        for (int index = 0; index < 500; ++index)
            other.push_back(newUUIDText());
    });
    for (int index = 0; index < 500; ++index)
        made.push_back(newUUIDText());
    second.join();
    made.insert(made.end(), other.begin(), other.end());
    std::set<std::string> distinct;
    for (const std::string& text : made) {
        ASSERT_TRUE(isUUIDText(text)) << text;
        // In the 8-4-4-4-12 layout, index 14 holds the version digit and index 19 the variant
        // digit.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        distinct.insert(text);
    }
    // The set drops duplicates, so a single repeat among the 1000 texts would leave 999.
    EXPECT_EQ(distinct.size(), made.size());
}

TEST(UUIDText, AForkedChildMakesOtherIdentifiersThanItsParent)
{
    (void)newUUIDText(); // The parent holds random bytes for its next identifiers.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string text = newUUIDText();
        const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string fromChild(36, '\0');
    EXPECT_EQ(::read(ends[0], fromChild.data(), fromChild.size()), 36);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that used its inherited copy of the parent's random bytes would have made this same
    // text.
    EXPECT_NE(fromChild, newUUIDText());
}

} // namespace UUIDTextTests
