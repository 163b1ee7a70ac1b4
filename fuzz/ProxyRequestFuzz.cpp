// Reads arbitrary JSON as the records a Proxy receives from a Client Mac and a host receives
// with remote input; whatever reads must write and read back, and every check that follows a
// read must answer without crashing.
#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "AmbrelProtocol/InputLease.hpp"
#include "AmbrelProtocol/ProxyNotification.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "RecordRoundTrip.hpp"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

namespace {

using namespace AmbrelProtocol;
using namespace Foundation;
using FuzzSupport::readAndRewrite;

// RPCErrorInfo is the one exception a check may end with. Anything else passes through and stops
// the fuzzer, so a check that throws a new error type shows up as a failure.
void refusedOrPassed(const std::function<void()>& check)
{
    try {
        check();
    } catch (const RPCErrorInfo&) {
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Runs before the JSON is parsed, so text that is not JSON is tested as well. Text that splits
    // must be rebuilt exactly from its two parts; text that does not split is accepted as it is.
    if (const auto parts = ProxyPrincipal::split(text); parts && ProxyPrincipal::id(parts->gateway, parts->origin) != text)
        std::abort();

    nlohmann::json document;
    try {
        document = parseJSONText(text);
    } catch (const DecodeError&) {
        return 0;
    }
    if (const auto params = readAndRewrite<ProxyRequestParams>(document)) {
        // A constant time in place of the clock keeps the outcome the same whenever a saved input
        // is run again.
        refusedOrPassed([&] { params->validate(Date{1765000000}); });
        // The gateway is fixed and well formed, so what varies here is the origin read from the
        // input.
        refusedOrPassed([&] { ProxyPrincipal::id("11111111-2222-3333-4444-555555555555", params->origin); });
    }
    readAndRewrite<ProxyDetachParams>(document);
    readAndRewrite<ProxyNotification>(document);
    if (const auto proof = readAndRewrite<InputLeaseProof>(document)) {
        // Takes its epoch from the proof itself, so the two agree whatever number the input holds.
        InputLeaseState state(100, proof->epoch);
        refusedOrPassed([&] { state.accept(proof, 100.5); });
    }
    // The lease comes from the input while the clock's numbers are constants, so the outcome
    // depends on the input alone.
    if (const auto lease = readAndRewrite<InputLease>(document))
        refusedOrPassed([&] { InputLeaseClientClock(*lease, 1, 2).proof(1, 3); });
    if (const auto binding = readAndRewrite<ExecutionVMBinding>(document))
        refusedOrPassed([&] { binding->projectRoot("project"); });
    // Tried on the same document whether or not the VM binding above could be read.
    if (const auto binding = readAndRewrite<ExecutionWorkspaceBinding>(document))
        refusedOrPassed([&] { binding->projectRoot("project"); });
    return 0;
}
