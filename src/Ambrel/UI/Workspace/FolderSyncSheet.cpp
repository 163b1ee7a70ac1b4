/*
 * Wraps the folder sync panel in a sheet: a backdrop behind, a row with Done on top and the panel
 * filling the rest. The panel does its own work, and this class only forwards the context and the
 * preferred project to it.
 */
#include "Ambrel/UI/Workspace/FolderSyncSheet.hpp"

#include "Ambrel/UI/Kit/DesignBackdrop.hpp"
#include "Ambrel/UI/Kit/SheetSize.hpp"
#include "Ambrel/UI/SyncViews/ProjectFileSyncPanel.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

FolderSyncSheet::FolderSyncSheet(UIContext& context, std::optional<std::string> preferredProjectID, QWidget* parent)
    : Sheet(parent)
{
    setObjectName(QStringLiteral("folderSyncSheet"));
    setWindowTitle(QStringLiteral("Folder Sync"));
    setSheetSize(*this, {sheetWidth, sheetHeight});
    // Created first so that it lies below the later children. It is outside the layout and takes
    // its geometry from rect() once, so the sheet's size has to be set before this.
    auto* backdrop = new DesignBackdrop(this);
    backdrop->setGeometry(rect());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(12, 12, 12, 0);
    top->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("folderSyncDone"));
    done->setAccessibleName(done->text());
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    top->addWidget(done);
    column->addLayout(top);
    // Created without a parent; adding it to the column makes the sheet its owner.
    panel_ = new ProjectFileSyncPanel(context, std::move(preferredProjectID));
    column->addWidget(panel_, 1);
}

// Modality is set before open(), since changing it on a visible window has no effect until the
// window is shown again.
FolderSyncSheet* FolderSyncSheet::openSheet(UIContext& context, std::optional<std::string> preferredProjectID,
    QWidget* parent)
{
    auto* sheet = new FolderSyncSheet(context, std::move(preferredProjectID), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

} // namespace Ambrel::UI
