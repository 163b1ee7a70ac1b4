#pragma once

#include <QListView>

namespace Ambrel::UI {

// The entries of the remote Files page's folder, painted: a folder's symbol in the accent, a
// file's in the ink, and the name on one line as plain text. A click on a row, or Return, Enter
// or Space on the current row, activates it; assistive tools see the rows as push buttons.
class RemoteFileListView : public QListView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;

    explicit RemoteFileListView(QWidget* parent = nullptr);

signals:
    void rowActivated(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace Ambrel::UI
