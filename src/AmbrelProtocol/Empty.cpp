#include "AmbrelProtocol/Empty.hpp"

#include <nlohmann/json.hpp>

namespace AmbrelProtocol {

void to_json(nlohmann::json& json, const Empty&)
{
    json = nlohmann::json::object();
}

void from_json(const nlohmann::json&, Empty&)
{
}

} // namespace AmbrelProtocol
