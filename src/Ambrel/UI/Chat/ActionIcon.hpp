#pragma once

#include <QToolButton>

#include <string>

namespace Ambrel::UI {

// The face of a hover button: a symbol at 12.5 px in a 26 × 22 hit area, with a faint rounded
// fill while the pointer is over it. Its tooltip names it for assistive technology too.
class ActionIcon : public QToolButton {
    Q_OBJECT
public:
    ActionIcon(std::string symbol, const QString& tooltip, QWidget* parent = nullptr);

    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }

    // Copies the text and shows "checkmark" for 1.2 s after each click (every click runs its
    // own wait, none restarts another), then "doc.on.doc" again.
    void copyWithFeedback(const QString& text);
    bool showsCopied() const { return copied_; }
    // Draws nothing while veiled, keeping its place, its clicks and its accessible self: a
    // hover button that shows only with the pointer, at the cost of no graphics effect.
    void setVeiled(bool veiled);
    bool isVeiled() const { return veiled_; }

signals:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setCopied(bool copied);

    std::string symbol_;
    bool copied_ = false;
    bool veiled_ = false;
};

} // namespace Ambrel::UI
