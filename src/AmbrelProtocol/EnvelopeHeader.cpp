/*
 * Maps the envelope header to and from its named fields: id, to and kind are required, and the
 * rest may be absent.
 */
#include "AmbrelProtocol/EnvelopeHeader.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, EnvelopeHeader& header)
{
    io.required("id", header.id);
    io.required("to", header.to);
    io.optional("from", header.from);
    io.required("kind", header.kind);
    io.optional("ttl", header.ttl);
    io.optional("store", header.store);
    io.optional("ack", header.ack);
    io.optional("push", header.push);
}

} // namespace AmbrelProtocol
