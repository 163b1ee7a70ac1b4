#pragma once

#include <QListView>

namespace Ambrel::UI {

// The list of a folder sync pane. A click anywhere on a row, its context menu, or Return or
// Space on the current row asks for the row's menu; a click on a folder's trailing arrow opens
// the folder instead. Rows are drawn as an icon, the name cut in the middle and a detail line.
class SyncEntryListView : public QListView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 38;

    explicit SyncEntryListView(QWidget* parent = nullptr);

    // Where a folder row's "Open folder" arrow sits, in viewport coordinates.
    QRect openFolderArea(const QModelIndex& index) const;

signals:
    // The row's menu, to show at `globalPosition`.
    void menuRequested(int row, QPoint globalPosition);
    void openFolderRequested(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool isFolder(const QModelIndex& index) const;
};

} // namespace Ambrel::UI
