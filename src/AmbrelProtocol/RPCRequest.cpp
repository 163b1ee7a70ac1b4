#include "AmbrelProtocol/RPCRequest.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

void mapping(Foundation::FieldIO& io, RPCRequest& request)
{
    io.required("id", request.id);
    io.required("method", request.method);
    // Unlike other required keys, "params" may hold null: it is the parameter value itself.
    io.nullable("params", request.params);
}

} // namespace AmbrelProtocol
