#pragma once

#include "Ambrel/UIModels/Kit/Avatars.hpp"

#include <QWidget>

namespace Ambrel::UI {

// An account's avatar, `size` wide: the emoji on a disc with a top-to-bottom gradient, a soft
// highlight at the upper left and a white outline. Decorative.
class AvatarView : public QWidget {
    Q_OBJECT
public:
    AvatarView(AvatarStyle style, qreal size, QWidget* parent = nullptr);

    void setStyle(AvatarStyle style);
    const AvatarStyle& avatarStyle() const { return style_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AvatarStyle style_;
    qreal size_;
};

} // namespace Ambrel::UI
