/*
 * Asks a running virtual machine for its identity and turns the answer into a binding. The
 * embedded program is run in the guest through `tart exec`, its printed JSON is decoded strictly,
 * and the two identifiers are joined with the machine's name, the workspace path and a fresh
 * revision. A binding first awaits the check for guest commands, because the identity program
 * itself runs as one.
 */
#include "Ambrel/Execution/VMIdentity.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UUIDText.hpp"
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
        // Unparsable text becomes an absent value instead of a parser error, so the caller reports
        // it just like a wrong shape or a missing key.
        return std::nullopt;
    }
    if (!members)
        return std::nullopt;
    // Checks every member, not just the two wanted: {"hardwareUUID":"A","guestID":"B","n":1} is
    // refused because of n. The dereferences in the return below rely on this check.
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
    // The whole program travels as the argument of `-c`, so no script file has to be placed in the
    // guest beforehand.
    auto running = Support::Shell::run(runtime.tartURL(),
        {"exec", std::move(vm), "/usr/bin/python3", "-c", std::string(vmIdentityProgram())}, {.timeout = limit});
    const Support::Shell::Result result = co_await std::move(running);
    std::optional<VMIdentity> identity;
    // Output counts only when the run ended with status 0 within the limit; otherwise `identity`
    // stays empty and leads to the same error as undecodable output.
    if (result.status == 0 && !result.timedOut)
        identity = decodeVMIdentity(result.standardOutput);
    if (!identity)
        throw identityUnavailable();
    co_return std::move(*identity);
}

asio::awaitable<AmbrelProtocol::ExecutionVMBinding> establishVMBinding(
    TartDesktopRuntime::Setup tart, std::string vm, std::string workspacePath)
{
    // Takes a copy, since `tart` is still needed for the identity step, which then moves it.
    const TartDesktopRuntime runtime(tart);
    // Named: g++ 12 may destroy a temporary of a co_await expression twice.
    auto checking = runtime.ensureGuestCommands(vm);
    co_await std::move(checking);
    auto establishing = establishVMIdentity(std::move(tart), vm);
    const VMIdentity identity = co_await std::move(establishing);
    auto binding = AmbrelProtocol::ExecutionVMBinding::make(std::move(vm), identity.hardwareUUID, identity.guestID,
        std::move(workspacePath), Foundation::newUpperCaseUUIDText());
    // Only validates: a relative workspace or one with ".." is refused before anything is stored.
    binding.projectRoot("workspace");
    co_return binding;
}

} // namespace Ambrel::Execution
