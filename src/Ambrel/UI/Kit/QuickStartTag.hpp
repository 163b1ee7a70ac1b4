#pragma once

#include "Ambrel/UIModels/Settings/QuickStartPrompt.hpp"

#include <QLabel>

namespace Ambrel::UI {

// One quick-start tag drawn as "//" + its title in a fixed-width medium type of its tint, on a
// faint wash of the tint with a faint outline. Compact uses a smaller type and tighter sides.
// It has no action; hosts put it in a button where it must respond.
class QuickStartTag : public QLabel {
    Q_OBJECT
public:
    QuickStartTag(QuickStartPrompt prompt, bool compact, QWidget* parent = nullptr);

    QuickStartPrompt prompt() const { return prompt_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuickStartPrompt prompt_;
    bool compact_;
};

} // namespace Ambrel::UI
