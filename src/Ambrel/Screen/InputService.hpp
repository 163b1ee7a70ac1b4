#pragma once

#include "AmbrelProtocol/DisplayInfo.hpp"
#include "AmbrelProtocol/InputEvent.hpp"

#include <vector>

namespace Ambrel::Screen {

// Injects remote mouse and keyboard events into this computer's desktop. Used on the main
// strand only.
class InputService {
public:
    virtual ~InputService() = default;

    // Whether input events may be posted; false while local execution is disabled.
    virtual bool hasInputPermissions() const = 0;
    // Asks the user to let input be posted, without waiting for the answer. A display server
    // that lets each of its clients post input has nothing to ask: the default.
    virtual void requestAccessibilityPermission() {}

    // Posts the batch in order at `target`, whose frame the events' fractions refer to. Throws
    // RPCErrorInfo before posting anything when the batch may not or cannot be applied.
    virtual void apply(const std::vector<AmbrelProtocol::InputEvent>& events, AmbrelProtocol::ScreenTarget target)
        = 0;

    // Releases every held key and button and forgets the click and focus state.
    virtual void releaseAll() = 0;
};

} // namespace Ambrel::Screen
