#pragma once

#include "Ambrel/UI/Kit/CardFrame.hpp"

namespace Ambrel::UI {

// A note on a card: the information symbol and the text at 12.5 in the secondary ink, the text
// wrapping as far as it needs, 16 px in from every edge.
class DesignInfo : public CardFrame {
    Q_OBJECT
public:
    explicit DesignInfo(const QString& text, QWidget* parent = nullptr);
};

} // namespace Ambrel::UI
