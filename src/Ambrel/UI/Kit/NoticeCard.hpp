#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QMargins>
#include <QWidget>

#include <string>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace Ambrel::UI {

// The windows' notice across the top of a window's content: a rounded card of its colours with
// an optional symbol, a bold title over a plain line, and optional buttons at its end, set
// `inset` within its place. The texts are plain, whatever they look like.
class NoticeCard : public QWidget {
    Q_OBJECT
public:
    NoticeCard(const AdaptiveColor& fill, const AdaptiveColor& border, QMargins inset, QWidget* parent = nullptr);

    void setSymbol(std::string symbol, const AdaptiveColor& tint);
    void addButton(QPushButton* button);
    void setTexts(const QString& title, const QString& detail);

    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }

private:
    QBoxLayout* row_;
    QLabel* title_;
    QLabel* detail_;
};

} // namespace Ambrel::UI
