#pragma once

#include "Ambrel/UI/Workspace/FolderSyncSheet.hpp"
#include "Ambrel/UIModels/Workspace/RemoteSyncStatusViewModel.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace Ambrel::UI {

class SparkMark;
struct UIContext;

// A remote session's folder sync under its chat: the synchronizer's progress while the
// session's binding syncs, and after a failed remote task its error with "Resolve Sync…" and
// "Retry Sync". Hidden while there is nothing to say; the sheet it opens closes with it.
class RemoteSyncStatusView : public QWidget {
    Q_OBJECT
public:
    RemoteSyncStatusView(UIContext& context, AmbrelProtocol::SessionSummary summary, QWidget* parent = nullptr);

    void render(const RemoteSyncStatusViewModel& model);
    FolderSyncSheet* sheet() const { return sheet_; }

private:
    QWidget* statusRow();
    void retry();
    void resolve();

    UIContext& context_;
    AmbrelProtocol::SessionSummary summary_;
    std::optional<RemoteSyncStatusViewModel> shown_;
    QLabel* errorOnly_ = nullptr;
    QWidget* row_ = nullptr;
    SparkMark* spark_ = nullptr;
    QLabel* exclamation_ = nullptr;
    QLabel* trash_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* resolve_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPointer<FolderSyncSheet> sheet_;
};

// A sync of the project `projectID` succeeded, or its conflict was resolved by hand: the errors
// its sessions kept from an earlier sync failure go, and each session reads `statusText`.
void settleSyncFailures(UIContext& context, const std::string& projectID, const std::string& statusText);

} // namespace Ambrel::UI
