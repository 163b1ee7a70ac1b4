#pragma once

#include <QWidget>

namespace Ambrel::UI {

// The mark over a small busy bar, while the start-up or the sign-in is not settled.
class StartupLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit StartupLoadingView(QWidget* parent = nullptr);
};

} // namespace Ambrel::UI
