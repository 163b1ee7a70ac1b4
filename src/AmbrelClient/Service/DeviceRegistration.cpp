/*
 * Ties what this Mac reports about itself to the JSON names of the registration. Only the role may
 * be absent; a member added to the struct needs a line here to be carried.
 */
#include "AmbrelClient/Service/DeviceRegistration.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelClient {

void mapping(Foundation::FieldIO& io, DeviceRegistration& registration)
{
    io.optional("macRole", registration.macRole);
    io.required("installationId", registration.installationId);
    io.required("kind", registration.kind);
    io.required("name", registration.name);
    io.required("model", registration.model);
    io.required("osVersion", registration.osVersion);
    io.required("appVersion", registration.appVersion);
    io.required("agreementKey", registration.agreementKey);
    io.required("signingKey", registration.signingKey);
}

} // namespace AmbrelClient
