#pragma once

#include <QWidget>

#include <string>

namespace Ambrel::UI {

class ActionIcon;
class MarkdownView;
struct UIContext;

// An agent's reply at the leading edge: the agent's icon on a tile, and a card with the
// Markdown reply and a copy button that shows only while the pointer is over the row, it has
// focus, or it just copied. A growing reply re-renders only its changed blocks.
class AgentReplyRowView : public QWidget {
    Q_OBJECT
public:
    AgentReplyRowView(UIContext& context, const std::string& agentId, QWidget* parent = nullptr);

    void setText(const std::string& markdown);
    const std::string& text() const { return text_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCopyVisibility();

    std::string text_;
    bool hovering_ = false;
    MarkdownView* markdown_;
    ActionIcon* copy_;
};

} // namespace Ambrel::UI
