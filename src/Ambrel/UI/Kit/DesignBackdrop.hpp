#pragma once

#include <QWidget>

namespace Ambrel::UI {

// The plain background behind a whole screen. Every pointer event passes through it to what
// lies behind or in front, and assistive technology does not see it.
class DesignBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit DesignBackdrop(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Ambrel::UI
