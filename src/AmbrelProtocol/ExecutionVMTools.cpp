/*
 * Builds the prefixed tool names from one base list, so a tool added there reaches both
 * agent-facing forms and the permission check together. A call's title is matched by permitsACP
 * against the list chosen for the agent. A tool's result is judged separately, by its bare name
 * and JSON members.
 */
#include "AmbrelProtocol/ExecutionVMTools.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace AmbrelProtocol::ExecutionVMTools {

using Foundation::JSONValue;

namespace {

std::vector<std::string> prefixedNames(std::string_view prefix)
{
    std::vector<std::string> prefixed;
    for (const auto& name : names())
        prefixed.push_back(std::string(prefix) + name);
    return prefixed;
}

} // namespace

const std::vector<std::string>& names()
{
    static const std::vector<std::string> list{"vm_identity", "vm_toolchain", "vm_exec", "vm_read_file",
        "vm_write_file", "vm_process", "ios_environment", "ios_simulator", "ios_automation"};
    return list;
}

const std::vector<std::string>& providerNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<std::string> list = prefixedNames("ambrel-");
    return list;
}

const std::vector<std::string>& claudeProviderNames()
{
    static const std::vector<std::string> list = prefixedNames("mcp__ambrel__");
    return list;
}

bool permitsACP(const std::optional<std::string>& title, const std::string& agentID)
{
    if (!title)
        return false;
    // For "claude", "mcp__ambrel__vm_exec" passes and "ambrel-vm_exec" is refused; for another
    // agent it is the reverse.
    const auto& permitted = agentID == "claude" ? claudeProviderNames() : providerNames();
    return std::find(permitted.begin(), permitted.end(), *title) != permitted.end();
}

bool resultIsError(const std::string& tool, const JSONValue& result)
{
    if (tool != "vm_exec")
        return false;
    const auto members = result.objectValue();
    if (!members || members->empty())
        return false;
    const auto timedOut = result["timedOut"];
    if (timedOut && timedOut->boolValue() == true)
        return true;
    const auto exitCode = result["exitCode"];
    // Without a number here the result counts as no error; 0.5 truncates to 0 and passes, 1.5
    // gives 1 and fails.
    const auto code = exitCode ? exitCode->doubleValue() : std::nullopt;
    // Truncating as a double keeps codes beyond the 64-bit range failures, not a crash.
    return code && std::trunc(*code) != 0;
}

} // namespace AmbrelProtocol::ExecutionVMTools
