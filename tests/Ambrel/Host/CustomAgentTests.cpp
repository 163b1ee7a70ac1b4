/*
 * Checks that a CustomAgent becomes a flat JSON object, decodes back to an equal value and is
 * refused when its arguments are missing.
 */
#include "Ambrel/Host/CustomAgent.hpp"

#include "Foundation/JSONCoding.hpp"
#include "RecordRow.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace CustomAgentTests {

using Ambrel::Host::CustomAgent;

TEST(CustomAgentCoding, RoundTripsAndRejectsMissingFields)
{
    const CustomAgent agent{"mine", "Mine", "~/bin/agent", {"--acp", "a b"}};
    const nlohmann::json json = Foundation::encodeDocument(agent, Foundation::DateForm::SecondsSince2001);
    // Comparing parsed documents makes the order of keys irrelevant.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"id":"mine","name":"Mine","command":"~/bin/agent","arguments":["--acp","a b"]})"));
    EXPECT_EQ(Foundation::decodeJSON<CustomAgent>(json.dump()), agent);
    EXPECT_THROW(Foundation::decodeJSON<CustomAgent>(R"({"id":"mine","name":"Mine","command":"x"})"),
                 Foundation::DecodeError);
}

TEST(CustomAgentCoding, ReadsBackWhatItWrites)
{
    // The second agent has an empty name and no arguments, which must survive as empty and not
    // count as missing.
    RecordRows::expectRoundTrips(RecordRows::row<CustomAgent>(
        "CustomAgent", "", {{"mine", "Mine", "/opt/agent", {"--acp", "a b"}}, {"bare", "", "agent", {}}}));
}

} // namespace CustomAgentTests
