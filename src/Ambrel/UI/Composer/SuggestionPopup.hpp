#pragma once

#include "Ambrel/UIModels/Composer/ComposerSuggestion.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include <vector>

class QVBoxLayout;

namespace Ambrel::UI {

class ComposerState;

// One suggestion: its icon, title and (middle-elided) detail; the highlight shows the shared
// selection. Hovering selects it, a click accepts it. Never takes the keyboard focus, which
// stays in the editor.
class SuggestionRow : public QAbstractButton {
    Q_OBJECT

public:
    SuggestionRow(ComposerState& state, int index, const ComposerSuggestion& suggestion);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    ComposerState& state_;
    int index_;
    ComposerSuggestion suggestion_;
    QPixmap icon_;
    bool selected_ = false;
};

// The composer's suggestion list: a 440 px overlay that its parent holds, floating above the
// anchor (the editor), shown while the state has rows.
class SuggestionPopup : public QFrame {
    Q_OBJECT

public:
    static constexpr int popupWidth = 440;

    SuggestionPopup(ComposerState& state, QWidget* parent);
    ~SuggestionPopup() override;

    // Floats just above this widget, which lies inside the popup's parent.
    void setAnchor(QWidget* anchor);
    const std::vector<SuggestionRow*>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void select();
    void place();

    ComposerState& state_;
    QVBoxLayout* column_;
    std::vector<SuggestionRow*> rows_;
    QPointer<QWidget> anchor_;
    int token_;
};

} // namespace Ambrel::UI
