/*
 * Maps every packet member as optional, so a line holding a single key such as "keyframe" can be
 * read without the others.
 */
#include "AmbrelProtocol/GuestDesktopPacket.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, GuestDesktopPacket& packet)
{
    io.optional("request", packet.request);
    io.optional("response", packet.response);
    io.optional("video", packet.video);
    io.optional("stopped", packet.stopped);
    io.optional("reason", packet.reason);
    io.optional("keyframe", packet.keyframe);
}

} // namespace AmbrelProtocol
