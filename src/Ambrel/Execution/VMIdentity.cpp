#include "Ambrel/Execution/VMIdentity.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONValue.hpp"
#include "VMIdentityProgram.hpp"

#include <exception>
#include <optional>

namespace Ambrel::Execution {

namespace {

AmbrelProtocol::RPCErrorInfo identityUnavailable()
{
    return {AmbrelProtocol::RPCErrorInfo::Code::Unavailable,
        "Could not establish the VM's persistent execution identity."};
}

// Both values of a flat JSON object of strings; absent for anything else.
std::optional<VMIdentity> decodeVMIdentity(const std::string& output)
{
    std::optional<Foundation::JSONValue::Object> members;
    try {
        members = Foundation::JSONValue::parse(output).objectValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!members)
        return std::nullopt;
    for (const auto& [key, value] : *members)
        if (!value.stringValue())
            return std::nullopt;
    const auto hardware = members->find("hardwareUUID");
    const auto guest = members->find("guestID");
    if (hardware == members->end() || guest == members->end())
        return std::nullopt;
    return VMIdentity{*hardware->second.stringValue(), *guest->second.stringValue()};
}

} // namespace

std::string_view vmIdentityProgram()
{
    return embeddedVMIdentityProgram;
}

asio::awaitable<VMIdentity> establishVMIdentity(
    TartDesktopRuntime::Setup tart, std::string vm, std::chrono::duration<double> limit)
{
    const TartDesktopRuntime runtime(std::move(tart));
    auto running = Support::Shell::run(runtime.tartURL(),
        {"exec", std::move(vm), "/usr/bin/python3", "-c", std::string(vmIdentityProgram())}, {.timeout = limit});
    const Support::Shell::Result result = co_await std::move(running);
    std::optional<VMIdentity> identity;
    if (result.status == 0 && !result.timedOut)
        identity = decodeVMIdentity(result.standardOutput);
    if (!identity)
        throw identityUnavailable();
    co_return std::move(*identity);
}

} // namespace Ambrel::Execution
