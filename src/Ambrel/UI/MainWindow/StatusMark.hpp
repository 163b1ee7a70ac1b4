#pragma once

#include "Ambrel/UIModels/MainWindow/SessionRowViewModel.hpp"

#include <QWidget>

class QPainter;

namespace Ambrel::UI {

class BreathingPhase;

// A session's status dot. A running session's dot breathes while it is on screen; with
// reduced motion it stays fully shown.
class StatusMark : public QWidget {
    Q_OBJECT
public:
    explicit StatusMark(QWidget* parent = nullptr);

    void render(const StatusMarkLook& look);
    bool isBreathing() const;
    // Draws a mark centred at `centre`; `phase` 1 is a breathing dot at full size.
    static void paint(QPainter& painter, QPointF centre, const StatusMarkLook& look, qreal phase = 1);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followMotion();

    StatusMarkLook look_;
    BreathingPhase* breath_;
};

} // namespace Ambrel::UI
