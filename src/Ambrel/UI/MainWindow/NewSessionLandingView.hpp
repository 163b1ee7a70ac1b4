#pragma once

#include "Ambrel/UIModels/Settings/QuickStartPrompt.hpp"

#include <QScrollArea>

#include <functional>
#include <vector>

class QAbstractButton;
class QBoxLayout;

namespace Ambrel::UI {

// The page of the new-session screen: the brand header, the content it is given (the
// composer) and a row of quick-start chips, in a centred column at most 820 px wide on the
// surface colour. Shorter than the window it sits in the middle, taller it scrolls. The chips
// stand in one row while they fit, else in a centred column. Keeps no state.
class NewSessionLandingView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int columnWidth = 820;

    NewSessionLandingView(QWidget* content, std::function<void(QuickStartPrompt)> onSuggestion,
        QWidget* parent = nullptr);

    // The widget that holds the column; overlays of the content float in it.
    QWidget* page() const { return page_; }
    const std::vector<QAbstractButton*>& chips() const { return chips_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* header();
    QWidget* suggestions(const std::function<void(QuickStartPrompt)>& onSuggestion);
    void arrangeChips();

    QWidget* page_;
    QWidget* chipBox_ = nullptr;
    QBoxLayout* chipLayout_ = nullptr;
    std::vector<QAbstractButton*> chips_;
};

} // namespace Ambrel::UI
