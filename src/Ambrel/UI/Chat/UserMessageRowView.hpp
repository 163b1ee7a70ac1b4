#pragma once

#include "Ambrel/UIModels/Chat/MessageRowViewModels.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace Ambrel::UI {

class ActionIcon;
class AttachmentThumbs;
class WrapLabel;
struct UIContext;

// A user message at the trailing edge: reference chips, attachments, the bubble, and the
// action row (time, copy, rewind, edit) that is always there, faint until the pointer is over
// the row. The context menu lists edit, rewind and copy.
class UserMessageRowView : public QWidget {
    Q_OBJECT
public:
    using Model = UserMessageRowViewModel;
    struct Actions {
        std::function<void()> rewind;
        std::function<void()> edit;
    };

    UserMessageRowView(UIContext& context, Actions actions, QWidget* parent = nullptr);

    void render(const Model& model);
    // The context menu, in its order; the caller pops it up and it deletes itself on close.
    QMenu* makeContextMenu();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void run(MessageAction action);
    void setHovering(bool hovering);
    void renderChips(const Model& model);
    void renderButtons(const Model& model);

    UIContext& context_;
    Actions actions_;
    std::optional<Model> shown_;
    QVBoxLayout* column_;
    QWidget* chips_;
    AttachmentThumbs* attachments_;
    QWidget* bubble_;
    WrapLabel* text_;
    QWidget* actionRow_;
    QHBoxLayout* actionLayout_;
    QLabel* time_;
    QGraphicsOpacityEffect* actionOpacity_;
    ActionIcon* copy_ = nullptr;
};

} // namespace Ambrel::UI
