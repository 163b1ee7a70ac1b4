#pragma once

#include "Ambrel/UIModels/MainWindow/PairedDevicesStripViewModel.hpp"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

namespace Ambrel::UI {

// The footer's device icons, or the connection's state when no device is paired.
class PairedDevicesStrip : public QWidget {
    Q_OBJECT
public:
    explicit PairedDevicesStrip(QWidget* parent = nullptr);

    void render(const PairedDevicesStripViewModel& strip);

private:
    void paintIcons();

    std::optional<PairedDevicesStripViewModel> shown_;
    QHBoxLayout* layout_;
    QLabel* connection_;
    QWidget* icons_;
};

} // namespace Ambrel::UI
