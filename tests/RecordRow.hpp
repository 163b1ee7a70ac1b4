#pragma once

// One row of a record round-trip table: what the record reads from its fixtures it writes back
// equal as JSON, and what it writes it reads back equal. Written straight to text, each value
// gives the very bytes its JSONValue document gives. Its fixtures are the files of
// tests/fixtures/protocol named "<prefix>-*.json" (all but "-invalid"), its samples values
// written from scratch.

#include "AmbrelProtocol/ProtocolFixtures.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValueCoding.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace RecordRows {

struct RecordRow {
    std::string record;
    // Fixtures are "<prefix>-*.json"; empty when the record has none.
    std::string fixturePrefix;
    std::function<void(const std::string& fixture)> expectFixtureRoundTrip;
    std::function<void()> expectSampleRoundTrips;
};

// Shows a row by its record's name where a test prints its parameter.
inline void PrintTo(const RecordRow& recordRow, std::ostream* stream)
{
    *stream << recordRow.record;
}

// The text written straight from the fields is the text of the document path, byte for byte, in
// the wire's date form and in one with fractional numbers.
template <typename Record>
void expectWrittenTextMatches(const Record& value)
{
    using Foundation::DateForm;
    for (const DateForm form : {DateForm::MillisecondsSince1970, DateForm::SecondsSince2001}) {
        const std::string documentText =
            Foundation::JSONValue::fromDocument(Foundation::encodeDocument(value, form)).compactString();
        EXPECT_EQ(Foundation::encodeValueText(value, form), documentText) << "written straight to text";
    }
}

template <typename Record>
void expectSampleRoundTrip(const Record& sample)
{
    using Foundation::DateForm;
    const auto written = ProtocolFixtures::writeWire(sample);
    SCOPED_TRACE(written.dump());
    EXPECT_EQ(ProtocolFixtures::readWire<Record>(written), sample);
    const std::string text = Foundation::encodeJSONText(sample, DateForm::MillisecondsSince1970);
    EXPECT_EQ(Foundation::decodeJSON<Record>(text, DateForm::MillisecondsSince1970), sample) << "through text";
    EXPECT_EQ(Foundation::JSONValue::from(sample).template decode<Record>(), sample) << "with the default coders";
    expectWrittenTextMatches(sample);
}

template <typename Record>
RecordRow row(std::string record, std::string fixturePrefix, std::vector<Record> samples)
{
    return {std::move(record), std::move(fixturePrefix),
        [](const std::string& fixture) { expectWrittenTextMatches(ProtocolFixtures::expectWireRoundTrip<Record>(fixture)); },
        [samples = std::move(samples)] {
            for (const auto& sample : samples)
                expectSampleRoundTrip(sample);
        }};
}

inline std::vector<std::string> fixturesOf(const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TestSupport::fixturePath("protocol"))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix + "-") && !name.ends_with("-invalid.json"))
            names.push_back(name);
    }
    return names;
}

// Checks the row's fixtures, of which there must be one when it names a prefix, and samples.
inline void expectRoundTrips(const RecordRow& recordRow)
{
    if (!recordRow.fixturePrefix.empty()) {
        const auto fixtures = fixturesOf(recordRow.fixturePrefix);
        EXPECT_FALSE(fixtures.empty()) << "no fixture named " << recordRow.fixturePrefix << "-*.json";
        for (const auto& fixture : fixtures)
            recordRow.expectFixtureRoundTrip(fixture);
    }
    recordRow.expectSampleRoundTrips();
}

// The name a parameterised test shows for a row.
inline std::string rowName(const testing::TestParamInfo<RecordRow>& info)
{
    return info.param.record;
}

} // namespace RecordRows
