#pragma once

#include "AmbrelProtocol/ToolCallItem.hpp"

#include <QWidget>

namespace Ambrel::UI {

class DocumentView;

// One file's unified diff: a header with the path and the counts as delivered, then one row
// per patch line, added lines on the success fill, removed ones on the danger fill, hunk
// headers in the accent colour; all rows are one selectable text. The rows may be filled
// later (a long list fills only what comes near the screen); until then the view holds the
// height they are expected to take.
class PatchView : public QWidget {
    Q_OBJECT
public:
    enum class Rows { Now, Later };

    explicit PatchView(const AmbrelProtocol::FileDiff& diff, Rows rows = Rows::Now, QWidget* parent = nullptr);

    bool hasRows() const { return rows_ != nullptr; }
    // Builds the rows, once.
    void fillRows();
    const AmbrelProtocol::FileDiff& diff() const { return diff_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int estimatedRowsHeight() const;

    AmbrelProtocol::FileDiff diff_;
    QWidget* placeholder_ = nullptr;
    DocumentView* rows_ = nullptr;
    QWidget* corners_ = nullptr;
};

} // namespace Ambrel::UI
