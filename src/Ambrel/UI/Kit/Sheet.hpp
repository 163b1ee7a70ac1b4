#pragma once

#include <QDialog>
#include <QPointer>

#include <optional>

namespace Ambrel::UI {

class SheetScrim;

// The windows' sheet: a dialog shown inside the window it opens over, as a centred card over
// that window's dimmed content, with no frame of the window manager's. While it shows, the
// window's content behind takes no clicks, keys or shortcuts and its title bar does not close
// it; Tab stays within the card and Escape rejects it; once it hides, the focus goes back where it was. A sheet whose window is
// not on the screen (or that has none) opens as a window of its own instead. As its window is
// resized the sheet shrinks with it, keeping a margin from its edges, and grows back up to its
// own size. Assistive tools see a dialog named by its window title.
class Sheet : public QDialog {
    Q_OBJECT
public:
    explicit Sheet(QWidget* parent = nullptr);
    ~Sheet() override;

    void setVisible(bool visible) override;

    // Whether the sheet shows inside its window rather than as a window of its own.
    bool isInWindow() const { return !isWindow(); }
    // Fixes the sheet at `size`, or at less where its window is smaller (see setSheetSize).
    void setWantedSize(QSize size);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void enterWindow(QWidget& host);
    void place();
    // Takes the size wanted, bounded by the room inside `host`.
    void fit(const QWidget& host);
    void takeFocus();
    void cutToCard();
    bool blocksShortcut(const QKeySequence& keys) const;

    QPointer<SheetScrim> scrim_;
    QPointer<QWidget> returnFocus_;
    QPointer<QWidget> firstFocus_;
    // The size given by setWantedSize, or the one the sheet had before a fit changed it.
    std::optional<QSize> wanted_;
    bool fixedSize_ = false;
    QSize fitted_;
};

} // namespace Ambrel::UI
