/*
 * Converts input events to and from their keyed form and bounds the batches that carry them.
 * mapping() settles the action from "e" first and then visits it, so that the matching mapFields()
 * overload handles the payload keys. No range is checked there: validateBatch() is a separate
 * pass, which the receiver of a batch has to run before it applies the first event. A refusal is
 * thrown as RPCErrorInfo and ends the pass at once.
 */
#include "AmbrelProtocol/InputEvent.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/UnicodeText.hpp"

#include <array>
#include <cmath>
#include <string_view>

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {

constexpr WireTable<InputEvent::Button, 2> buttonWire{{
    {InputEvent::Button::Left, "left"},
    {InputEvent::Button::Right, "right"},
}};

// The "e" of each action, in the order of InputEvent::Action's alternatives.
constexpr std::array<std::string_view, 8> actionNames{"focus", "move", "down", "up", "click", "scroll", "key", "text"};

// Names and alternatives are matched by position: Focus is index 0 in both. This catches a
// differing count but not a differing order, so insert a new action at the same index in both
// lists.
static_assert(std::variant_size_v<InputEvent::Action> == actionNames.size());

void mapPoint(Foundation::FieldIO& io, double& x, double& y)
{
    io.required("x", x);
    io.required("y", y);
}

void mapFields(Foundation::FieldIO& io, InputEvent::Move& move)
{
    mapPoint(io, move.x, move.y);
}

void mapFields(Foundation::FieldIO& io, InputEvent::Down& down)
{
    mapPoint(io, down.x, down.y);
    io.required("b", down.button);
}

void mapFields(Foundation::FieldIO& io, InputEvent::Up& up)
{
    mapPoint(io, up.x, up.y);
    io.required("b", up.button);
}

void mapFields(Foundation::FieldIO& io, InputEvent::Click& click)
{
    mapPoint(io, click.x, click.y);
    io.required("b", click.button);
    io.required("n", click.count);
}

void mapFields(Foundation::FieldIO& io, InputEvent::Scroll& scroll)
{
    mapPoint(io, scroll.x, scroll.y);
    io.required("dx", scroll.dx);
    io.required("dy", scroll.dy);
}

void mapFields(Foundation::FieldIO& io, InputEvent::Key& key)
{
    io.required("code", key.code);
    io.required("down", key.down);
    io.required("mods", key.modifiers);
}

void mapFields(Foundation::FieldIO& io, InputEvent::Text& text)
{
    io.required("text", text.text);
}

// Focus has no payload, yet the visit in mapping() compiles only if each alternative has an
// overload.
void mapFields(Foundation::FieldIO&, InputEvent::Focus&)
{
}

constexpr std::size_t maxBatchEvents = 128;
constexpr std::size_t maxBatchTextUnits = 4096;
constexpr double maxScrollDistance = 10000;
constexpr std::uint16_t maxKeyCode = 127;

[[noreturn]] void refuseBatch(const char* message)
{
    throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, message);
}

// Both edges count as inside: 0 and 1 pass, 1.001 and NaN fail.
bool isCoordinate(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 1;
}

void requirePoint(double x, double y)
{
    if (!isCoordinate(x) || !isCoordinate(y))
        refuseBatch("Invalid input coordinates.");
}

// The limit applies to the magnitude: -10000 passes, 10000.5 fails.
bool isScrollDistance(double value)
{
    return std::isfinite(value) && std::fabs(value) <= maxScrollDistance;
}

// Checks one event; text only adds to the batch's total, which is judged after every event.
struct EventValidator {
    // Refers to the total in validateBatch(). A new validator is made for each event, so a count
    // held by value would start again each time.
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
    // Counts UTF-16 units rather than bytes: a character outside the basic plane adds 2, though it
    // takes 4 bytes in UTF-8.
    void operator()(const InputEvent::Text& text) const { textUnits += Foundation::UnicodeText::utf16Count(text.text); }
    void operator()(const InputEvent::Focus&) const {}
};

} // namespace

void InputEvent::validateBatch(const std::vector<InputEvent>& events)
{
    // Tested before the loop, so an oversized batch is refused without visiting its events. 128
    // events pass, 129 do not, and an empty batch is valid.
    if (events.size() > maxBatchEvents)
        refuseBatch("Too many input events.");
    std::size_t textUnits = 0;
    for (const auto& event : events)
        std::visit(EventValidator{textUnits}, event.action);
    // The limit is for the batch as a whole: texts of 3000 and 2000 units are refused together,
    // though each would pass alone.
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

// The unnamed argument only selects the overload by its type.
Foundation::WireTableView<InputEvent::Button> wireTable(InputEvent::Button)
{
    return buttonWire;
}

void mapping(Foundation::FieldIO& io, InputEvent& event)
{
    // Any other action reads as text, so an action newer than this reader still types its text.
    io.tag<InputEvent::Text>("e", event.action, actionNames);
    // Has to follow the tag, which on reading decides the alternative whose fields are filled
    // here.
    std::visit([&io](auto& fields) { mapFields(io, fields); }, event.action);
}

} // namespace AmbrelProtocol
