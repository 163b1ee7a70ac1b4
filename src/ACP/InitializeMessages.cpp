/*
 * Maps the messages of the initialize exchange to and from JSON, with one function per type
 * serving both directions. The request and the response name their nested objects as fields, and
 * those are handled by the mappings of their own types. What the client says about itself is
 * mostly required, while the agent's capabilities are optional throughout.
 */
#include "ACP/InitializeMessages.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

bool AgentCapabilities::hasSessionCapability(std::string_view key) const
{
    // The object check guards the lookup. Only the key's presence counts, so one set to false is
    // still reported as a capability.
    return sessionCapabilities && sessionCapabilities->objectValue() && (*sessionCapabilities)[key].has_value();
}

void mapping(Foundation::FieldIO& io, ImplementationInfo& info)
{
    io.required("name", info.name);
    io.optional("title", info.title);
    io.optional("version", info.version);
}

void mapping(Foundation::FieldIO& io, ClientCapabilities::FS& fs)
{
    io.required("readTextFile", fs.readTextFile);
    io.required("writeTextFile", fs.writeTextFile);
}

void mapping(Foundation::FieldIO& io, ClientCapabilities& capabilities)
{
    io.required("fs", capabilities.fs);
    io.required("terminal", capabilities.terminal);
}

void mapping(Foundation::FieldIO& io, InitializeRequest& request)
{
    io.required("protocolVersion", request.protocolVersion);
    io.required("clientCapabilities", request.clientCapabilities);
    io.required("clientInfo", request.clientInfo);
}

void mapping(Foundation::FieldIO& io, PromptCapabilities& capabilities)
{
    io.optional("image", capabilities.image);
    io.optional("audio", capabilities.audio);
    io.optional("embeddedContext", capabilities.embeddedContext);
}

void mapping(Foundation::FieldIO& io, AgentCapabilities& capabilities)
{
    io.optional("loadSession", capabilities.loadSession);
    io.optional("promptCapabilities", capabilities.promptCapabilities);
    // Kept as raw JSON, so hasSessionCapability can be asked about keys that have no field here.
    io.optional("sessionCapabilities", capabilities.sessionCapabilities);
}

void mapping(Foundation::FieldIO& io, AuthMethod& method)
{
    io.required("id", method.id);
    io.required("name", method.name);
    io.optional("description", method.description);
}

void mapping(Foundation::FieldIO& io, InitializeResponse& response)
{
    // The only member an agent must send; the others may be missing.
    io.required("protocolVersion", response.protocolVersion);
    io.optional("agentCapabilities", response.agentCapabilities);
    io.optional("agentInfo", response.agentInfo);
    io.optional("authMethods", response.authMethods);
}

} // namespace ACP
