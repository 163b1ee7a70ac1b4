#pragma once

// The round trip that the fuzz targets reading arbitrary JSON as protocol records share.

#include "AmbrelProtocol/JSONCoding.hpp"

#include <cstdlib>
#include <optional>

namespace FuzzSupport {

enum class ReadBack { Readable, Equal };

// The document read as Record with the wire coders, or nothing when it is not one. A record
// that reads must write, unless it holds a number that cannot be written (a date whose
// milliseconds overflow a double), and what it writes must read again; with ReadBack::Equal,
// read again as an equal record. Aborts otherwise.
template <typename Record, ReadBack readBack = ReadBack::Readable>
std::optional<Record> readAndRewrite(const nlohmann::json& document)
{
    using AmbrelProtocol::DateForm;
    Record record;
    try {
        record = AmbrelProtocol::decodeDocument<Record>(document, DateForm::MillisecondsSince1970);
    } catch (const AmbrelProtocol::DecodeError&) {
        return std::nullopt;
    }
    nlohmann::json written;
    try {
        written = AmbrelProtocol::encodeDocument(record, DateForm::MillisecondsSince1970);
    } catch (const AmbrelProtocol::EncodeError&) {
        return record;
    }
    try {
        const auto again = AmbrelProtocol::decodeDocument<Record>(written, DateForm::MillisecondsSince1970);
        if constexpr (readBack == ReadBack::Equal) {
            if (!(again == record))
                std::abort();
        }
    } catch (const AmbrelProtocol::DecodeError&) {
        std::abort();
    }
    return record;
}

} // namespace FuzzSupport
