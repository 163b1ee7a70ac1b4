/*
 * Ties a custom agent's fields to their keys; all are required, "arguments" included.
 */
#include "Ambrel/Host/CustomAgent.hpp"

#include "Foundation/FieldIO.hpp"

namespace Ambrel::Host {

void mapping(Foundation::FieldIO& io, CustomAgent& agent)
{
    io.required("id", agent.id);
    io.required("name", agent.name);
    io.required("command", agent.command);
    io.required("arguments", agent.arguments);
}

} // namespace Ambrel::Host
