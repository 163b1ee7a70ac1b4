#include "AmbrelProtocol/InputEvent.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace AmbrelProtocol {

using Foundation::DecodeError;
using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeRequired;

namespace {

constexpr WireTable<InputEvent::Button, 2> buttonWire{{
    {InputEvent::Button::Left, "left"},
    {InputEvent::Button::Right, "right"},
}};

// In the order of InputEvent::Action's alternatives.
enum class Kind { Move, Down, Up, Click, Scroll, Key, Text, Focus };

constexpr WireTable<Kind, 8> kindWire{{
    {Kind::Move, "move"},
    {Kind::Down, "down"},
    {Kind::Up, "up"},
    {Kind::Click, "click"},
    {Kind::Scroll, "scroll"},
    {Kind::Key, "key"},
    {Kind::Text, "text"},
    {Kind::Focus, "focus"},
}};

static_assert(std::variant_size_v<InputEvent::Action> == kindWire.size());

using Json = nlohmann::json;

void writePoint(Json& json, double x, double y)
{
    writeRequired(json, "x", x);
    writeRequired(json, "y", y);
}

struct ActionWriter {
    Json& json;

    void operator()(const InputEvent::Move& move) const { writePoint(json, move.x, move.y); }
    void operator()(const InputEvent::Down& down) const
    {
        writePoint(json, down.x, down.y);
        writeRequired(json, "b", down.button);
    }
    void operator()(const InputEvent::Up& up) const
    {
        writePoint(json, up.x, up.y);
        writeRequired(json, "b", up.button);
    }
    void operator()(const InputEvent::Click& click) const
    {
        writePoint(json, click.x, click.y);
        writeRequired(json, "b", click.button);
        writeRequired(json, "n", click.count);
    }
    void operator()(const InputEvent::Scroll& scroll) const
    {
        writePoint(json, scroll.x, scroll.y);
        writeRequired(json, "dx", scroll.dx);
        writeRequired(json, "dy", scroll.dy);
    }
    void operator()(const InputEvent::Key& key) const
    {
        writeRequired(json, "code", key.code);
        writeRequired(json, "down", key.down);
        writeRequired(json, "mods", key.modifiers);
    }
    void operator()(const InputEvent::Text& text) const { writeRequired(json, "text", text.text); }
    void operator()(const InputEvent::Focus&) const {}
};

InputEvent::Action readAction(const Json& json)
{
    const auto x = [&] { return readRequired<double>(json, "x"); };
    const auto y = [&] { return readRequired<double>(json, "y"); };
    const auto button = [&] { return readRequired<InputEvent::Button>(json, "b"); };
    // Any other action reads as text, so an action newer than this reader still types its text.
    switch (fromWireIfKnown(kindWire, readRequired<std::string>(json, "e")).value_or(Kind::Text)) {
    case Kind::Move:
        return InputEvent::Move{x(), y()};
    case Kind::Down:
        return InputEvent::Down{x(), y(), button()};
    case Kind::Up:
        return InputEvent::Up{x(), y(), button()};
    case Kind::Click:
        return InputEvent::Click{x(), y(), button(), readRequired<std::int64_t>(json, "n")};
    case Kind::Scroll:
        return InputEvent::Scroll{x(), y(), readRequired<double>(json, "dx"), readRequired<double>(json, "dy")};
    case Kind::Key:
        return InputEvent::Key{readRequired<std::uint16_t>(json, "code"), readRequired<bool>(json, "down"),
            readRequired<std::uint64_t>(json, "mods")};
    case Kind::Text:
        return InputEvent::Text{readRequired<std::string>(json, "text")};
    case Kind::Focus:
        return InputEvent::Focus{};
    }
    throw DecodeError("Unknown input event.");
}

constexpr std::size_t maxBatchEvents = 128;
constexpr std::size_t maxBatchTextUnits = 4096;
constexpr double maxScrollDistance = 10000;
constexpr std::uint16_t maxKeyCode = 127;

[[noreturn]] void refuseBatch(const char* message)
{
    throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, message);
}

bool isCoordinate(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 1;
}

void requirePoint(double x, double y)
{
    if (!isCoordinate(x) || !isCoordinate(y))
        refuseBatch("Invalid input coordinates.");
}

bool isScrollDistance(double value)
{
    return std::isfinite(value) && std::fabs(value) <= maxScrollDistance;
}

// Checks one event; text only adds to the batch's total, which is judged after every event.
struct EventValidator {
    std::size_t& textUnits;

    void operator()(const InputEvent::Move& move) const { requirePoint(move.x, move.y); }
    void operator()(const InputEvent::Down& down) const { requirePoint(down.x, down.y); }
    void operator()(const InputEvent::Up& up) const { requirePoint(up.x, up.y); }
    void operator()(const InputEvent::Click& click) const
    {
        requirePoint(click.x, click.y);
        if (click.count < 1 || click.count > 3)
            refuseBatch("Invalid click count.");
    }
    void operator()(const InputEvent::Scroll& scroll) const
    {
        requirePoint(scroll.x, scroll.y);
        if (!isScrollDistance(scroll.dx) || !isScrollDistance(scroll.dy))
            refuseBatch("Invalid scroll distance.");
    }
    void operator()(const InputEvent::Key& key) const
    {
        if (key.code > maxKeyCode)
            refuseBatch("Invalid key code.");
    }
    void operator()(const InputEvent::Text& text) const { textUnits += Foundation::UnicodeText::utf16Count(text.text); }
    void operator()(const InputEvent::Focus&) const {}
};

} // namespace

void InputEvent::validateBatch(const std::vector<InputEvent>& events)
{
    if (events.size() > maxBatchEvents)
        refuseBatch("Too many input events.");
    std::size_t textUnits = 0;
    for (const auto& event : events)
        std::visit(EventValidator{textUnits}, event.action);
    if (textUnits > maxBatchTextUnits)
        refuseBatch("Input text is too long.");
}

std::string buttonText(InputEvent::Button button)
{
    return toWire(buttonWire, button);
}

std::optional<InputEvent::Button> buttonFromText(std::string_view text)
{
    return fromWireIfKnown(buttonWire, text);
}

void to_json(Json& json, const InputEvent::Button& button)
{
    json = toWire(buttonWire, button);
}

void from_json(const Json& json, InputEvent::Button& button)
{
    button = fromWire(buttonWire, readValue<std::string>(json));
}

void to_json(Json& json, const InputEvent& event)
{
    json = Json::object();
    json["e"] = toWire(kindWire, static_cast<Kind>(event.action.index()));
    std::visit(ActionWriter{json}, event.action);
}

void from_json(const Json& json, InputEvent& event)
{
    event.action = readAction(json);
}

} // namespace AmbrelProtocol
