#pragma once

#include "Ambrel/UIModels/MainWindow/SidebarLibraryViewModel.hpp"

#include <QListView>

#include <string>
#include <vector>

namespace Ambrel::UI {

class SessionSearchModel;

// The sessions the search found, one painted row each (the title over the agent's name), so
// that thousands show at once. The search field keeps the keyboard: it moves the current row by
// `step` and opens it by `chooseCurrent`; a click opens a row too. Tell of a choice by `chosen`.
class SessionSearchList : public QListView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 50;

    explicit SessionSearchList(QWidget* parent = nullptr);

    // The rows in place of the last ones. The first is current `fromTop`; otherwise the current
    // session stays current, or the row where it was when it is gone.
    void setRows(std::vector<SidebarLibraryViewModel::SessionEntry> rows, bool fromTop = true);
    int rows() const;
    // Moves the current row by `delta`, within the list.
    void step(int delta);
    // Opens the current row, if there is one.
    void chooseCurrent();

signals:
    void chosen(const std::string& sessionId);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void choose(int row);

    SessionSearchModel* model_;
};

} // namespace Ambrel::UI
