#pragma once

#include <QWidget>

namespace Ambrel::UI {

// The chevron of a collapsible row: "chevron.right" at 10 px, semibold, turned a quarter while
// open. Decorative: the row's button says whether it is expanded.
class DisclosureChevron : public QWidget {
    Q_OBJECT
public:
    explicit DisclosureChevron(QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return open_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_ = false;
};

// Shows or hides the body of a collapsible row, easing out over 0.18 s, or at once when motion
// is reduced or the row is not on screen.
void setRevealed(QWidget& body, bool open);

} // namespace Ambrel::UI
