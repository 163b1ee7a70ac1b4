/*
 * Turns the method number of a request into a compile-time record type: decodedParams() picks one
 * instantiation of rewritten() from a table, which reads the parameters through decodeParams() and
 * writes the record back as JSON.
 */
#include "AmbrelProtocol/MethodParams.hpp"

#include "AmbrelProtocol/WireCoding.hpp"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace AmbrelProtocol {

namespace {

template <RPCMethod method>
Foundation::JSONValue rewritten(const Foundation::JSONValue& params)
{
    auto record = decodeParams<method>(params);
    if constexpr (std::is_same_v<decltype(record), Foundation::JSONValue>)
        return record;
    else
        return wire(record);
}

// One entry per method in declaration order; a method without a record does not compile.
template <std::size_t... index>
Foundation::JSONValue rewrittenByMethod(const RPCRequest& request, std::index_sequence<index...>)
{
    using Rewrite = Foundation::JSONValue (*)(const Foundation::JSONValue&);
    // The enumerator's number is the index, so the enumerators must run from 0 without gaps and
    // request.method must be one of them.
    static constexpr std::array<Rewrite, sizeof...(index)> table{&rewritten<static_cast<RPCMethod>(index)>...};
    return table[static_cast<std::size_t>(request.method)](request.params);
}

constexpr std::size_t methodCount = std::tuple_size_v<decltype(allRPCMethods)>;
// Stops the build when allRPCMethods and the enumeration, as far as ClientCompanions, differ in
// length.
static_assert(static_cast<std::size_t>(RPCMethod::ClientCompanions) + 1 == methodCount);

} // namespace

Foundation::JSONValue decodedParams(const RPCRequest& request)
{
    return rewrittenByMethod(request, std::make_index_sequence<methodCount>{});
}

} // namespace AmbrelProtocol
