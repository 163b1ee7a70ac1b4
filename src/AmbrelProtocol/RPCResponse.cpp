/*
 * Maps a response so that only the identifier must be present; either outcome may be missing.
 */
#include "AmbrelProtocol/RPCResponse.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, RPCResponse& response)
{
    io.required("id", response.id);
    io.optional("result", response.result);
    io.optional("error", response.error);
}

} // namespace AmbrelProtocol
