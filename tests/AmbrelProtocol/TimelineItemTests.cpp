/*
 * Checks how timeline operations, items, bodies and turn summaries are read from JSON and written
 * back. Larger documents come from fixtures that the shared helpers read and write again, while
 * short inline texts cover defaults and fallbacks. Reading forgives an unknown body type or
 * operation name, but a wrong value deeper inside fails the whole payload with the path to it.
 */
#include "AmbrelProtocol/TimelineItem.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

#include <set>

namespace TimelineItemTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(TimelineCoding, PayloadWithEveryBodyKindRoundTrips)
{
    const auto operations = expectWireRoundTrip<std::vector<TimelineOp>>("timeline-ops-every-body.json");
    // Collects variant indexes, so repeated kinds count once. The size matches the number of
    // alternatives just when each kind occurs, so a new body kind fails here until the fixture
    // contains it.
    std::set<std::size_t> kinds;
    for (const TimelineOp& operation : operations) {
        if (const auto* upsert = std::get_if<TimelineOp::Upsert>(&operation.value))
            kinds.insert(upsert->item.body.value.index());
    }
    EXPECT_EQ(kinds.size(), std::variant_size_v<decltype(TimelineBody::value)>);

    // The emoji is a waving hand followed by a skin tone modifier, two code points that must both
    // survive the round trip.
    const auto& append = std::get<TimelineOp::AppendText>(operations.at(3).value);
    EXPECT_EQ(append, (TimelineOp::AppendText{"a1", 4, "ing at it \U0001F44B\U0001F3FD"}));
    EXPECT_EQ(operations.at(3).rev(), 4);
    EXPECT_EQ(operations.at(0).rev(), 1);
    EXPECT_EQ(writeWire(operations.at(3)).at("op"), "append");

    expectWireRoundTrip<TimelineItem>("timeline-item-minimal.json");
}

TEST(TimelineCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<TimelineOp>("timeline-op-invalid.json");
}

TEST(TimelineCoding, OneBadOperationFailsTheWholePayload)
{
    nlohmann::json payload = wireDocument("timeline-ops-every-body.json");
    // This text is valid for a plan step but not for a tool call's state, so a single value in the
    // sixth operation is wrong.
    payload[5]["item"]["body"]["item"]["state"] = "in_progress";
    try {
        readWire<std::vector<TimelineOp>>(payload);
        FAIL() << "the payload read";
    } catch (const DecodeError& error) {
        // The path starts with the index in the list and then names each key down to the bad
        // value.
        EXPECT_EQ(error.path(), "[5].item.body.item.state");
    }
}

TEST(TimelineBodyCoding, DefaultsAndFallbacks)
{
    struct Case {
        const char* name;
        const char* json;
        TimelineBody expected;
        const char* written;
    };
    using Body = TimelineBody;
    // An unknown type becomes a notice that keeps its text and level, with "info" and an empty
    // text where they are missing. Types match by exact letter case, so "User" is unknown. A user
    // body leaves empty lists out when written, whereas a files body keeps its attachments as [].
    const Case cases[] = {
        {"user with text only", R"({"type":"user","text":"hi"})", Body{Body::User{"hi", {}, {}}}, R"({"type":"user","text":"hi"})"},
        {"user with null lists", R"({"type":"user","text":"hi","attachments":null,"references":null})", Body{Body::User{"hi", {}, {}}},
            R"({"type":"user","text":"hi"})"},
        {"files without text", R"({"type":"files","attachments":[]})", Body{Body::Files{std::nullopt, {}}},
            R"({"type":"files","attachments":[]})"},
        {"bare notice", R"({"type":"notice"})", Body{Body::Notice{"info", ""}}, R"({"type":"notice","level":"info","text":""})"},
        {"unknown type", R"({"type":"error","text":"x"})", Body{Body::Notice{"info", "x"}},
            R"({"type":"notice","level":"info","text":"x"})"},
        {"type in another letter case", R"({"type":"User","text":"hi"})", Body{Body::Notice{"info", "hi"}},
            R"({"type":"notice","level":"info","text":"hi"})"},
        {"unknown type keeps its level", R"({"type":"banner","level":"warning"})", Body{Body::Notice{"warning", ""}},
            R"({"type":"notice","level":"warning","text":""})"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto body = readWireText<TimelineBody>(testCase.json);
        EXPECT_EQ(body, testCase.expected);
        // Compared as parsed JSON, so the order of keys does not matter.
        EXPECT_EQ(writeWire(body), nlohmann::json::parse(testCase.written));
    }
}

TEST(TimelineOpCoding, UnknownOperationReadsAsUpsert)
{
    const char* item = R"({"id":"a","rev":3,"turnId":null,"createdAt":1700000000500.0,"body":{"type":"agent","text":"x"}})";
    // The operation name is not a known one, yet the item makes it readable as an upsert, and it
    // is written back as "upsert".
    const auto operation = readWireText<TimelineOp>(std::string(R"({"op":"delete","item":)") + item + "}");
    const auto* upsert = std::get_if<TimelineOp::Upsert>(&operation.value);
    ASSERT_NE(upsert, nullptr);
    // An upsert has no revision of its own here: it reports that of its item.
    EXPECT_EQ(operation.rev(), 3);
    EXPECT_FALSE(upsert->item.turnId);
    // The wire carries milliseconds: 1700000000500 / 1000 = 1700000000.5 seconds.
    EXPECT_EQ(upsert->item.createdAt.secondsSince1970, 1700000000.5);
    EXPECT_FALSE(writeWire(upsert->item).contains("turnId"));
    EXPECT_EQ(writeWire(operation).at("op"), "upsert");
}

TEST(TimelineItemCoding, WireDateAndEquality)
{
    const auto item = readWire<TimelineItem>(wireDocument("timeline-item-minimal.json"));
    EXPECT_EQ(item.createdAt.iso8601(), "2023-11-14T22:13:20Z");
    // The same field is a number on the wire and ISO 8601 text in this form, chosen by the
    // argument.
    EXPECT_EQ(encodeDocument(item, DateForm::ISO8601).at("createdAt"), "2023-11-14T22:13:20Z");

    auto later = item;
    later.rev += 1;
    EXPECT_NE(item, later);
    // Reset to the original, so that the next comparison differs by the body alone.
    later = item;
    later.body = TimelineBody{TimelineBody::Thought{""}};
    EXPECT_NE(item, later);
}

TEST(TurnSummaryCoding, OutcomeTextsAndOptionalError)
{
    const auto summary = readWireText<TurnSummary>(R"({"turnId":"t","outcome":"limit","durationMs":12,"files":[]})");
    EXPECT_EQ(summary, (TurnSummary{"t", TurnSummary::Outcome::Limit, 12, {}, std::nullopt}));
    EXPECT_EQ(turnOutcomeFromWire("refused"), TurnSummary::Outcome::Refused);
    // Outcome texts match by exact letter case, and an unmatched one gives no value instead of
    // throwing.
    EXPECT_FALSE(turnOutcomeFromWire("Completed"));
    EXPECT_EQ(toWire(TurnSummary::Outcome::Cancelled), "cancelled");
}

} // namespace TimelineItemTests
