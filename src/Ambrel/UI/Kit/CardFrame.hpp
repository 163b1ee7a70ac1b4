#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QWidget>

#include <optional>

namespace Ambrel::UI {

// A rounded rectangle filled with an adaptive colour, with an optional 1 px border inside its
// edge; its layout holds the content.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    CardFrame(qreal radius, const AdaptiveColor& fill, std::optional<AdaptiveColor> border, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    AdaptiveColor fill_;
    std::optional<AdaptiveColor> border_;
};

} // namespace Ambrel::UI
