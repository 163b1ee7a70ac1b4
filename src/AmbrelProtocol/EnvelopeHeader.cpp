#include "AmbrelProtocol/EnvelopeHeader.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const EnvelopeHeader& header)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", header.id);
    writeRequired(json, "to", header.to);
    writeOptional(json, "from", header.from);
    writeRequired(json, "kind", header.kind);
    writeOptional(json, "ttl", header.ttl);
    writeOptional(json, "store", header.store);
    writeOptional(json, "ack", header.ack);
    writeOptional(json, "push", header.push);
}

void from_json(const nlohmann::json& json, EnvelopeHeader& header)
{
    readRequired(json, "id", header.id);
    readRequired(json, "to", header.to);
    readOptional(json, "from", header.from);
    readRequired(json, "kind", header.kind);
    readOptional(json, "ttl", header.ttl);
    readOptional(json, "store", header.store);
    readOptional(json, "ack", header.ack);
    readOptional(json, "push", header.push);
}

} // namespace AmbrelProtocol
