#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>

namespace UITest {

// Streams each text by 1, 3 and 7 bytes: `start` begins each stream, `take` gets each prefix
// in turn, up to the whole text. Stops at the first fatal failure.
inline void streamEachText(std::initializer_list<const char*> texts, const std::function<void()>& start,
    const std::function<void(const std::string& prefix)>& take)
{
    for (const char* text : texts) {
        const std::string whole = text;
        for (std::size_t step : {1U, 3U, 7U}) {
            SCOPED_TRACE(whole + " by " + std::to_string(step));
            start();
            for (std::size_t end = step;; end += step) {
                take(whole.substr(0, std::min(end, whole.size())));
                if (::testing::Test::HasFatalFailure() || end >= whole.size())
                    break;
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace UITest
