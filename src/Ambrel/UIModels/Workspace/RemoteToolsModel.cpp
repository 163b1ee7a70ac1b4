#include "Ambrel/UIModels/Workspace/RemoteToolsModel.hpp"

#include "Foundation/CodingError.hpp"

#include <utility>

namespace Ambrel::UI {

std::optional<RemoteToolsModel::Request> RemoteToolsModel::run()
{
    if (busy)
        return std::nullopt;
    try {
        auto value = Foundation::JSONValue::parse(params);
        busy = true;
        return Request{method, std::move(value)};
    } catch (const Foundation::DecodeError& error) {
        result = error.what();
        return std::nullopt;
    }
}

void RemoteToolsModel::finish(const std::optional<Foundation::JSONValue>& reply)
{
    result = reply.value_or(Foundation::JSONValue()).compactString();
    busy = false;
}

void RemoteToolsModel::fail(std::string message)
{
    result = std::move(message);
    busy = false;
}

} // namespace Ambrel::UI
