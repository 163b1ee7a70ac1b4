#pragma once

#include <QListView>

namespace Ambrel::UI {

// The import sheet's candidates, painted from a ClaudeImportListModel: a folder's header with
// its "Select All" button, then each candidate's tick box, title, "In use" badge, first prompt
// and time. A click on a candidate or on a header's button, or Space on the current row,
// presses it; assistive tools see the candidates as check boxes and the headers' buttons as
// push buttons.
class ClaudeImportListView : public QListView {
    Q_OBJECT
public:
    explicit ClaudeImportListView(QWidget* parent = nullptr);

signals:
    void rowPressed(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace Ambrel::UI
