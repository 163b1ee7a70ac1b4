/*
 * Maps a push alert to its JSON fields: title and body are required, while the session, approval
 * and option ids may be absent.
 */
#include "AmbrelProtocol/AlertContent.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, AlertContent& alert)
{
    io.required("title", alert.title);
    io.required("body", alert.body);
    io.optional("sessionId", alert.sessionId);
    io.optional("approvalId", alert.approvalId);
    io.optional("allowOptionId", alert.allowOptionId);
    io.optional("rejectOptionId", alert.rejectOptionId);
}

} // namespace AmbrelProtocol
