#include "AmbrelProtocol/DisplayInfo.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {

constexpr const char* displayKey = "display";
constexpr const char* windowKey = "window";

} // namespace

void to_json(nlohmann::json& json, const Rect& rect)
{
    json = nlohmann::json::object();
    writeRequired(json, "x", rect.x);
    writeRequired(json, "y", rect.y);
    writeRequired(json, "width", rect.width);
    writeRequired(json, "height", rect.height);
}

void from_json(const nlohmann::json& json, Rect& rect)
{
    readRequired(json, "x", rect.x);
    readRequired(json, "y", rect.y);
    readRequired(json, "width", rect.width);
    readRequired(json, "height", rect.height);
}

void to_json(nlohmann::json& json, const DisplayInfo& display)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", display.id);
    writeRequired(json, "name", display.name);
    writeRequired(json, "width", display.width);
    writeRequired(json, "height", display.height);
    writeOptional(json, "thumbnail", display.thumbnail);
}

void from_json(const nlohmann::json& json, DisplayInfo& display)
{
    readRequired(json, "id", display.id);
    readRequired(json, "name", display.name);
    readRequired(json, "width", display.width);
    readRequired(json, "height", display.height);
    readOptional(json, "thumbnail", display.thumbnail);
}

void to_json(nlohmann::json& json, const WindowInfo& window)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", window.id);
    writeRequired(json, "appName", window.appName);
    writeOptional(json, "bundleId", window.bundleId);
    writeRequired(json, "title", window.title);
    writeRequired(json, "frame", window.frame);
    writeRequired(json, "isOnScreen", window.isOnScreen);
    writeOptional(json, "thumbnail", window.thumbnail);
}

void from_json(const nlohmann::json& json, WindowInfo& window)
{
    readRequired(json, "id", window.id);
    readRequired(json, "appName", window.appName);
    readOptional(json, "bundleId", window.bundleId);
    readRequired(json, "title", window.title);
    readRequired(json, "frame", window.frame);
    readRequired(json, "isOnScreen", window.isOnScreen);
    readOptional(json, "thumbnail", window.thumbnail);
}

void to_json(nlohmann::json& json, const ScreenTarget& target)
{
    json = nlohmann::json::object();
    switch (target.kind) {
    case ScreenTarget::Kind::Display:
        writeRequired(json, displayKey, target.id);
        return;
    case ScreenTarget::Kind::Window:
        writeRequired(json, windowKey, target.id);
        return;
    }
}

void from_json(const nlohmann::json& json, ScreenTarget& target)
{
    if (auto window = readOptional<std::uint32_t>(json, windowKey)) {
        target = ScreenTarget::window(*window);
        return;
    }
    target = ScreenTarget::display(readRequired<std::uint32_t>(json, displayKey));
}

} // namespace AmbrelProtocol
