#pragma once

#include "AmbrelProtocol/ToolCallItem.hpp"

#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace Ambrel::UI {

class PatchView;

// The changed files of a turn or a session as one patch each, under a header with their count
// and a close button. A file's rows are built only when it comes within a screen of what is
// shown; until then it holds its expected height.
class DiffPanel : public QWidget {
    Q_OBJECT
public:
    explicit DiffPanel(QWidget* parent = nullptr);

    void setFiles(const std::vector<AmbrelProtocol::FileDiff>& files);
    const std::vector<PatchView*>& patches() const { return patches_; }

signals:
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fillNearRows();
    void refreshLook();

    QLabel* count_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QVBoxLayout* files_ = nullptr;
    std::vector<PatchView*> patches_;
};

} // namespace Ambrel::UI
