#pragma once

#include "Ambrel/UIModels/MenuBar/PairingRequestNotice.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace Ambrel::UI {

// A card across the top of the main window while a device asks to pair with this Mac: who
// asks, what to do, and a button that opens the pairing window. Hidden while none asks.
class PairingRequestBar : public QWidget {
    Q_OBJECT
public:
    explicit PairingRequestBar(std::function<void()> review, QWidget* parent = nullptr);

    void render(const std::optional<PairingRequestBanner>& banner);

private:
    QLabel* title_;
    QLabel* detail_;
    QPushButton* review_;
};

} // namespace Ambrel::UI
