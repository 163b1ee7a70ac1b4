#pragma once

#include "Ambrel/UI/Kit/CardFrame.hpp"

class QVBoxLayout;

namespace Ambrel::UI {

// The theme's card: the card fill with a 1 px border, `padding` in from every edge, its
// content in a column.
class DesignCard : public CardFrame {
    Q_OBJECT
public:
    explicit DesignCard(int padding = 16, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

} // namespace Ambrel::UI
