#pragma once

#include "Ambrel/UIModels/Chat/RewindAlert.hpp"

#include <functional>

class QWidget;

namespace Ambrel::UI {

class AlertBox;

// Opens the alert window-modal over `parent`'s window, its buttons in the alert's order and
// Escape pressing the last. `onFinished` gets the index of the button that closed it, or -1;
// the box deletes itself after, or goes with `parent`.
AlertBox* openRewindAlert(QWidget* parent, const RewindAlert& alert, std::function<void(int button)> onFinished);

} // namespace Ambrel::UI
