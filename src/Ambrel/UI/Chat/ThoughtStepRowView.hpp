#pragma once

#include <QWidget>

#include <string>

class QPushButton;

namespace Ambrel::UI {

class DisclosureChevron;
class ExpansionState;
class WrapLabel;

// One thought of the agent: a line that reads "Thinking" with a chevron, and, once opened, the
// whole thought below it. Whether it is open is kept in `expansion` under `id`, so it outlives
// the widget.
class ThoughtStepRowView : public QWidget {
    Q_OBJECT
public:
    ThoughtStepRowView(ExpansionState& expansion, std::string id, QWidget* parent = nullptr);

    void setText(const std::string& text);
    bool isOpen() const;

private:
    void toggle();

    ExpansionState& expansion_;
    std::string id_;
    QPushButton* header_;
    DisclosureChevron* chevron_;
    WrapLabel* text_;
};

} // namespace Ambrel::UI
