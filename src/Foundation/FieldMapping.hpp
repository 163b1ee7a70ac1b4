#pragma once

// What a record's header needs to declare its field list:
//
//     void mapping(Foundation::FieldIO& io, PortInfo& port);
//
// The IO itself and the coding rules are in Foundation/FieldIO.hpp, which the record's .cpp
// includes.

#include <nlohmann/json_fwd.hpp>

namespace Foundation {

class FieldIO;

// A type whose JSON coding is one field list, `mapping(FieldIO&, T&)` found by ADL.
template <typename T>
concept MappedRecord = requires(FieldIO& io, T& value) { mapping(io, value); };

namespace detail {
using ErasedMapping = void (*)(FieldIO& io, void* value);

template <typename T>
void mapErased(FieldIO& io, void* value)
{
    mapping(io, *static_cast<T*>(value));
}

// nlohmann's own conversions of a mapped record. They take the date form, splicing and
// sharing from the thread's scopes, and are kept only for code not yet converted.
void writeForLibrary(nlohmann::json& json, void* value, ErasedMapping map);
void readForLibrary(const nlohmann::json& json, void* value, ErasedMapping map);
} // namespace detail

} // namespace Foundation

// Lets `nlohmann::json(record)` and `json.get<Record>()` code a mapped record through its field
// list.
template <Foundation::MappedRecord T>
struct nlohmann::adl_serializer<T, void> {
    static void to_json(nlohmann::json& json, const T& value)
    {
        Foundation::detail::writeForLibrary(json, const_cast<T*>(&value), &Foundation::detail::mapErased<T>);
    }
    static void from_json(const nlohmann::json& json, T& value)
    {
        Foundation::detail::readForLibrary(json, &value, &Foundation::detail::mapErased<T>);
    }
};
