/*
 * Creates, checks and hashes the binding between a Client and its virtual machine. Members are not
 * validated when a binding is made or read, so projectRoot() checks them before it builds a path.
 * authorize() compares a kept binding with the current one first, then looks for another Client on
 * the same machine.
 */
#include "AmbrelProtocol/ExecutionVMBinding.hpp"

#include "AmbrelProtocol/ExecutionPath.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/UUIDText.hpp"

#include <algorithm>
#include <cctype>
#include <functional>

namespace AmbrelProtocol {

using Foundation::isUUIDText;

namespace {

std::string uppercasedASCII(std::string text)
{
    // The lambda takes unsigned char because std::toupper has undefined behavior for negative
    // values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char character) { return static_cast<char>(std::toupper(character)); });
    return text;
}

bool equalIgnoringASCIICase(std::string_view first, std::string_view second)
{
    // The sizes must be compared first: std::equal reads as many characters from the second text
    // as the first one has.
    return first.size() == second.size()
        && std::equal(first.begin(), first.end(), second.begin(), [](unsigned char left, unsigned char right) {
               return std::tolower(left) == std::tolower(right);
           });
}

} // namespace

ExecutionVMBinding ExecutionVMBinding::make(std::string vmName, const std::string& hardwareUUID,
    const std::string& guestID, std::string workspacePath, std::string revision)
{
    // The values follow the order of the struct's members, not that of the parameters. All are
    // strings, so a swapped pair would compile unnoticed.
    return {std::move(revision), std::move(vmName), uppercasedASCII(guestID), uppercasedASCII(hardwareUUID),
        std::move(workspacePath)};
}

std::string ExecutionVMBinding::projectRoot(const std::string& project) const
{
    const bool valid = ExecutionPath::isVMName(vmName) && isUUIDText(hardwareUUID) && isUUIDText(guestID) && isUUIDText(revision)
        && ExecutionPath::isSafeAbsolutePath(workspacePath) && ExecutionPath::isProjectName(project);
    if (!valid)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid execution VM binding or project directory.");
    // With workspace "/work" and project "app" this gives "/work/app". The project rule allows no
    // slash or dot, so the result stays directly under the workspace.
    return ExecutionPath::appendingComponent(workspacePath, project);
}

void ExecutionVMBinding::authorize(
    const std::optional<ExecutionVMBinding>& current, const std::vector<ExecutionVMBinding>& otherBindings) const
{
    // Equality covers every member and is case-sensitive, so a binding remade for the same machine
    // with a new revision no longer matches.
    if (!current || *current != *this) {
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "The execution VM binding changed or was revoked. Start a new session.");
    }
    for (const auto& other : otherBindings) {
        // The guest identifier is compared without case because a binding read from JSON keeps its
        // spelling, unlike one from make().
        if (other.vmName == vmName || equalIgnoringASCIICase(other.guestID, guestID)) {
            throw RPCErrorInfo(
                RPCErrorInfo::Code::Forbidden, "The execution VM is already assigned to another Client.");
        }
    }
}

std::size_t ExecutionVMBinding::hash() const
{
    std::size_t combined = 0;
    // Covers the same members as operator==, so equal bindings hash alike; a new member belongs
    // here too. Multiplying by 31 makes the order count, and overflow wraps harmlessly in the
    // unsigned type.
    for (const auto* member : {&revision, &vmName, &guestID, &hardwareUUID, &workspacePath})
        combined = combined * 31 + std::hash<std::string>()(*member);
    return combined;
}

void mapping(Foundation::FieldIO& io, ExecutionVMBinding& binding)
{
    io.required("revision", binding.revision);
    io.required("vmName", binding.vmName);
    io.required("guestID", binding.guestID);
    io.required("hardwareUUID", binding.hardwareUUID);
    io.required("workspacePath", binding.workspacePath);
}

} // namespace AmbrelProtocol
