/*
 * Codes a message member by member, with one mapping serving both reading and writing; only the
 * version member is mandatory.
 */
#include "ACP/JSONRPCMessage.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

void mapping(Foundation::FieldIO& io, JSONRPCMessage& message)
{
    io.required("jsonrpc", message.jsonrpc);
    io.optional("id", message.id);
    io.optional("method", message.method);
    io.optional("params", message.params);
    io.optional("result", message.result);
    io.optional("error", message.error);
}

} // namespace ACP
