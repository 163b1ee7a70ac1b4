#pragma once

#include "Ambrel/UI/Kit/NoticeCard.hpp"
#include "Ambrel/UIModels/MenuBar/PairingRequestNotice.hpp"

#include <functional>
#include <optional>

class QPushButton;

namespace Ambrel::UI {

// A notice across the top of the main window while a device asks to pair with this Mac: who
// asks, what to do, and a button that opens the pairing window. Hidden while none asks.
class PairingRequestBar : public NoticeCard {
    Q_OBJECT
public:
    explicit PairingRequestBar(std::function<void()> review, QWidget* parent = nullptr);

    void render(const std::optional<PairingRequestBanner>& banner);

private:
    QPushButton* review_;
};

} // namespace Ambrel::UI
