#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <QLabel>

namespace Ambrel::UI {

// A session's state on a capsule: the running dot when it runs, then its text, in the colours
// of the state. Assistive technology reads the text.
class StatusBadge : public QLabel {
    Q_OBJECT
public:
    explicit StatusBadge(AmbrelProtocol::SessionStatus status, QWidget* parent = nullptr);

    void setStatus(AmbrelProtocol::SessionStatus status);
    AmbrelProtocol::SessionStatus status() const { return status_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AmbrelProtocol::SessionStatus status_;
};

} // namespace Ambrel::UI
