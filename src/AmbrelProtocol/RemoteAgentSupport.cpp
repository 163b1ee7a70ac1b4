/*
 * Decides by identifier and workspace flag whether an agent may run, and assembles the session
 * metadata for Claude Code. The allowed names come from ExecutionVMTools, so a tool added there is
 * allowed here without another change.
 */
#include "AmbrelProtocol/RemoteAgentSupport.hpp"

#include "AmbrelProtocol/ExecutionVMTools.hpp"

namespace AmbrelProtocol::RemoteAgentSupport {

using Foundation::JSONValue;

namespace {

JSONValue buildClaudeWorkspaceMeta()
{
    JSONValue::Array allowedTools;
    for (const auto& name : ExecutionVMTools::claudeProviderNames())
        allowedTools.emplace_back(name);
    const JSONValue options = JSONValue::object({
        {"tools", JSONValue::Array{}},
        {"allowedTools", std::move(allowedTools)},
        {"settingSources", JSONValue::Array{}},
        {"strictMcpConfig", true},
        {"allowDangerouslySkipPermissions", false},
        {"enableFileCheckpointing", false},
        {"agents", JSONValue::Object{}},
    });
    return JSONValue::object({
        {"disableBuiltInTools", true},
        {"claudeCode", JSONValue::object({{"options", options}})},
    });
}

} // namespace

bool supports(std::string_view agentId, bool workspace)
{
    if (agentId == "copilot")
        return true;
    return workspace && agentId == "claude";
}

const JSONValue& claudeWorkspaceMeta()
{
    // A local static is destroyed only at program exit, so callers may keep the reference instead
    // of copying the object.
    static const JSONValue meta = buildClaudeWorkspaceMeta();
    return meta;
}

} // namespace AmbrelProtocol::RemoteAgentSupport
