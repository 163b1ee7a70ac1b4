#pragma once

// The round trip that the fuzz targets reading arbitrary JSON as protocol records share.

#include "Foundation/JSONCoding.hpp"

#include <concepts>
#include <cstdlib>
#include <optional>

namespace FuzzSupport {

// The document read as Record with the wire coders (or the coders of `form`), or nothing when
// it is not one. A record that reads must write, unless it holds a number that cannot be
// written (a date whose milliseconds overflow a double), and what it writes must read again,
// as an equal record where records compare with ==. Aborts otherwise.
template <typename Record>
std::optional<Record> readAndRewrite(
    const nlohmann::json& document, Foundation::DateForm form = Foundation::DateForm::MillisecondsSince1970)
{
    Record record;
    try {
        record = Foundation::decodeDocument<Record>(document, form);
    } catch (const Foundation::DecodeError&) {
        return std::nullopt;
    }
    nlohmann::json written;
    try {
        written = Foundation::encodeDocument(record, form);
    } catch (const Foundation::EncodeError&) {
        return record;
    }
    try {
        const auto again = Foundation::decodeDocument<Record>(written, form);
        if constexpr (std::equality_comparable<Record>) {
            if (!(again == record))
                std::abort();
        }
    } catch (const Foundation::DecodeError&) {
        std::abort();
    }
    return record;
}

} // namespace FuzzSupport
