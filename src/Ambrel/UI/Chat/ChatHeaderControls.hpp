#pragma once

#include "Ambrel/UIModels/Chat/ChatProjectControls.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace Ambrel::UI {

class StatusBadge;

// The group at the end of the chat's header: "Download Project" for a Proxy's session, "Show
// Project Folder" when the project has a folder here, the session's status and "Changes".
// The buttons report to the owner's callbacks. GUI thread.
class ChatHeaderControls : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> download;
        std::function<void()> reveal;
        std::function<void()> changes;
    };

    explicit ChatHeaderControls(Actions actions, QWidget* parent = nullptr);

    void render(const ChatProjectControls& controls);

    // Follows the width of `row`, the header that holds the group: when the group's words do
    // not fit beside `reserved` pixels for the names, the buttons show their symbols alone,
    // never shortened words. Their names stay in their tooltips and accessible names.
    void fitWithin(QWidget& row, int reserved);
    bool isCompact() const { return compact_; }

    QToolButton* downloadButton() const { return download_; }
    QToolButton* folderButton() const { return folder_; }
    StatusBadge* badge() const { return badge_; }
    QToolButton* changesButton() const { return changes_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    QSize fullSize() const;

    Actions actions_;
    QWidget* row_ = nullptr;
    int reserved_ = 0;
    bool compact_ = false;
    std::optional<ChatProjectControls> shown_;
    QToolButton* download_ = nullptr;
    QToolButton* folder_ = nullptr;
    StatusBadge* badge_ = nullptr;
    QToolButton* changes_ = nullptr;
};

} // namespace Ambrel::UI
