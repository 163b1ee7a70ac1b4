#pragma once

// What a record's header needs to declare its field list:
//
//     void mapping(Foundation::FieldIO& io, PortInfo& port);
//
// The IO itself and the coding rules are in Foundation/FieldIO.hpp, which the record's .cpp
// includes.

namespace Foundation {

class FieldIO;

// A type whose JSON coding is one field list, `mapping(FieldIO&, T&)` found by ADL.
template <typename T>
concept MappedRecord = requires(FieldIO& io, T& value) { mapping(io, value); };

} // namespace Foundation
