#pragma once

#include "AmbrelProtocol/MacRole.hpp"

#include <QWidget>

namespace Ambrel::UI {

// The brand mark in a square `size` wide, fitted and centred: the server's on a Proxy, the
// client's otherwise. Decorative.
class AmbrelMark : public QWidget {
    Q_OBJECT
public:
    // For this process's role.
    explicit AmbrelMark(qreal size, QWidget* parent = nullptr);
    AmbrelMark(qreal size, AmbrelProtocol::MacRole role, QWidget* parent = nullptr);

    // The picture drawn, such as ":/ambrel/brand/brand-proxy.svg".
    QString resource() const { return resource_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString resource_;
};

} // namespace Ambrel::UI
