#include "AmbrelProtocol/AppMessage.hpp"

#include "Foundation/FieldIO.hpp"

#include <array>
#include <string_view>

namespace AmbrelProtocol {

namespace {
// The "t" of each payload, in the order of AppMessage's alternatives; the payload travels
// under the same key.
constexpr std::array<std::string_view, 3> payloadNames{"req", "res", "evt"};
} // namespace

void mapping(Foundation::FieldIO& io, AppMessage& message)
{
    io.tag<HostEvent>("t", message.value, payloadNames);
    std::visit([&io, &message](auto& payload) { io.required(payloadNames[message.value.index()], payload); },
        message.value);
}

} // namespace AmbrelProtocol
