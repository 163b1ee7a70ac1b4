/*
 * Runs the browser opener against small shell scripts standing in for xdg-open and checks which
 * failures reach the callback. Each case gets its own folder, handed to the opener as the place to
 * find the program. Failures after the start arrive through a promise, while a program that cannot
 * be found makes the call itself throw.
 */
#include "Platform/XdgBrowserOpener.hpp"

#include "Platform/UserFacingError.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace XdgBrowserOpenerTests {

using namespace std::chrono_literals;

// An xdg-open that ends as its body says: what a watched opening reports of it, if anything.
TEST(XdgBrowserOpener, AFailedXdgOpenIsReportedInASentenceAndASuccessfulOneIsNot)
{
    struct Case {
        const char* body;
        const char* reported;
    };
    const Case cases[] = {
        {"exit 0", nullptr},
        {"exit 3", "Ambrel could not open the browser: xdg-open ended with status 3. Choose a default web browser in "
                   "your desktop's settings, then try again."},
        {"kill -TERM $$", "Ambrel could not open the browser: xdg-open was ended by signal 15. Choose a default web "
                          "browser in your desktop's settings, then try again."},
    };
    for (const Case& test : cases) {
        TestSupport::TemporaryFolder folder;
        const auto program = folder.path() / "xdg-open";
        TestSupport::writeFile(program, std::string("#!/bin/sh\n") + test.body + "\n");
        // A newly written file has no execute permission, so the script could not be started
        // without this.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        Platform::XdgBrowserOpener opener(folder.path().string());
        std::promise<std::string> failure;
        opener.openWatched("https://example.test/", [&](std::string sentence) { failure.set_value(sentence); });
        auto reported = failure.get_future();
        if (test.reported) {
            // The assertion leaves the test on a timeout; going on to get() would block for as
            // long as no report came.
            ASSERT_EQ(reported.wait_for(30s), std::future_status::ready) << test.body;
            EXPECT_EQ(reported.get(), test.reported);
        } else {
            // Silence can only be shown by waiting: half a second without a report counts as
            // success.
            EXPECT_EQ(reported.wait_for(500ms), std::future_status::timeout) << test.body;
        }
    }

    TestSupport::TemporaryFolder empty;
    Platform::XdgBrowserOpener missing(empty.path().string());
    EXPECT_THROW(missing.openWatched("https://example.test/", [](std::string) { FAIL(); }), Platform::UserFacingError);
}

} // namespace XdgBrowserOpenerTests
