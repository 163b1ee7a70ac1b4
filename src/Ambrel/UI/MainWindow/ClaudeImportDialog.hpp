#pragma once

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QStandardItemModel;
class QPushButton;
class QStackedWidget;

namespace Ambrel::UI {

class ClaudeImportListModel;
class ClaudeImportListView;
struct ClaudeImportState;
struct ClaudeImportViewModel;
struct UIContext;

// The sheet that turns Claude Code conversations into sessions: it reads the candidates, lets
// the user search and tick them, then imports them one per call with a progress bar, tells
// `onImported` how many sessions came of it and says so, with which made none and why, until
// Done closes it. While it imports it cannot be closed.
class ClaudeImportDialog : public Sheet {
    Q_OBJECT
public:
    using OnImported = std::function<void(int created)>;

    ClaudeImportDialog(UIContext& context, OnImported onImported = {}, QWidget* parent = nullptr);
    ~ClaudeImportDialog() override;

    // A window-modal sheet over `parent`, deleted when closed.
    static ClaudeImportDialog* openSheet(UIContext& context, OnImported onImported, QWidget* parent);

    const ClaudeImportState& state() const { return *state_; }

public slots:
    void reject() override;

private:
    QWidget* header();
    QWidget* footer();
    QWidget* listArea();
    QWidget* reportPage();
    void renderReport(const ClaudeImportViewModel& model);
    void load();
    void importSelected();
    void importNext();
    void press(int row);
    void refresh();
    void render(const ClaudeImportViewModel& model);

    UIContext& context_;
    OnImported onImported_;
    // Behind pointers: moc cannot read the candidates' header.
    std::unique_ptr<ClaudeImportState> state_;
    std::string home_;
    std::unique_ptr<ClaudeImportViewModel> shown_;
    QLineEdit* search_ = nullptr;
    QPushButton* allToggle_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ClaudeImportListView* list_ = nullptr;
    ClaudeImportListModel* rows_ = nullptr;
    QLabel* reportTitle_ = nullptr;
    QListView* report_ = nullptr;
    QStandardItemModel* reportRows_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* import_ = nullptr;
};

} // namespace Ambrel::UI
