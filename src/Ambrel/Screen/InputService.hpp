#pragma once

namespace Ambrel::Screen {

// Injects remote mouse and keyboard events into this computer's desktop.
class InputService {
public:
    virtual ~InputService() = default;

    // Whether input events may be posted; false while local execution is disabled.
    virtual bool hasInputPermissions() const = 0;
};

} // namespace Ambrel::Screen
