#pragma once

#include "AmbrelProtocol/MacRole.hpp"

#include <QWidget>

namespace Ambrel::UI {

// The Updates page: the running version and its channel. Ambrel does not update itself; the
// page says to update it with the system's package manager.
class UpdateSettings : public QWidget {
    Q_OBJECT
public:
    explicit UpdateSettings(AmbrelProtocol::MacRole role, QWidget* parent = nullptr);
};

} // namespace Ambrel::UI
