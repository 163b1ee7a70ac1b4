#include "AmbrelProtocol/SyncFileState.hpp"

#include "Foundation/JSONCoding.hpp"

#include <functional>

namespace AmbrelProtocol {

using Foundation::readRequired;
using Foundation::writeRequired;

std::size_t SyncFileState::hash() const
{
    std::size_t combined = std::hash<std::string>()(sha256);
    combined = combined * 31 + std::hash<std::int64_t>()(size);
    return combined * 31 + (executable ? 1 : 0);
}

void to_json(nlohmann::json& json, const SyncFileState& state)
{
    json = nlohmann::json::object();
    writeRequired(json, "sha256", state.sha256);
    writeRequired(json, "size", state.size);
    writeRequired(json, "executable", state.executable);
}

void from_json(const nlohmann::json& json, SyncFileState& state)
{
    readRequired(json, "sha256", state.sha256);
    readRequired(json, "size", state.size);
    readRequired(json, "executable", state.executable);
}

} // namespace AmbrelProtocol
