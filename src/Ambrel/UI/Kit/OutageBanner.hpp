#pragma once

#include "Ambrel/UIModels/Kit/OutageNotice.hpp"

#include <QWidget>

#include <optional>

class QLabel;

namespace Ambrel::UI {

// A warning card across the top of a window's content, saying what is out of reach (a bold
// title) and what still works (a line under it). Hidden while there is nothing to say.
class OutageBanner : public QWidget {
    Q_OBJECT
public:
    explicit OutageBanner(QWidget* parent = nullptr);

    void render(const std::optional<OutageNotice>& notice);

private:
    QLabel* title_;
    QLabel* detail_;
};

} // namespace Ambrel::UI
