/*
 * Handles one raw request at a time. A successful run marks the model busy and hands the request
 * to the caller, who must end it with finish or fail: both write the result and clear busy, and
 * until then run returns nothing.
 */
#include "Ambrel/UIModels/Workspace/RemoteToolsModel.hpp"

#include "Foundation/CodingError.hpp"

#include <utility>

namespace Ambrel::UI {

namespace {

// "line 1, column 5" of the parser's text, when it names the place.
std::string placeIn(const std::string& parserText)
{
    const auto line = parserText.find("line ");
    if (line == std::string::npos)
        return {};
    auto end = parserText.find(':', line);
    if (end == std::string::npos)
        end = parserText.size();
    return parserText.substr(line, end - line);
}

} // namespace

std::string RemoteToolsModel::invalidParamsSentence(const std::string& params, const std::string& parserText)
{
    if (params.find_first_not_of(" \t\r\n") == std::string::npos)
        return "Write the parameters as JSON, or {} when the request takes none.";
    const std::string place = placeIn(parserText);
    return "The parameters are not valid JSON" + (place.empty() ? std::string() : " (" + place + ")")
        + ". Write an object such as {\"name\": \"value\"} with double quotes, or {} when the request takes none.";
}

std::optional<RemoteToolsModel::Request> RemoteToolsModel::run()
{
    if (busy)
        return std::nullopt;
    try {
        // Parsing comes before busy is set, so refused parameters leave the model free for another
        // run.
        auto value = Foundation::JSONValue::parse(params);
        busy = true;
        return Request{method, std::move(value)};
    } catch (const Foundation::DecodeError& error) {
        result = invalidParamsSentence(params, error.what());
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
