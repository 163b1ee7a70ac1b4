/*
 * Lays out one finished comparison as a caption, a body and a Close button, all in the
 * constructor; nothing is updated afterwards.
 */
#include "Ambrel/UI/SyncViews/VersionComparisonView.hpp"

#include "Ambrel/UI/Chat/PatchView.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SheetSize.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Ambrel::UI {

// Reads `comparison` only during construction, so this class keeps no reference to it.
VersionComparisonView::VersionComparisonView(
    const ProjectFileSyncPanelViewModel::VersionComparison& comparison, QWidget* parent)
    : Sheet(parent)
{
    setObjectName(QStringLiteral("versionComparison"));
    setWindowTitle(QString::fromStdString(comparison.title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(10);
    auto* caption = new WrapLabel;
    caption->setObjectName(QStringLiteral("comparisonCaption"));
    caption->setTextFormat(Qt::PlainText);
    // The path is outside text.
    caption->setText(shownLines(comparison.caption));
    setInk(*caption, Palette::secondary);
    layout->addWidget(caption);
    // The presence of a diff picks the body: a patch that scrolls, or a note. With neither set,
    // the note is an empty label and the caption stands alone.
    if (comparison.diff) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(new PatchView(*comparison.diff));
        layout->addWidget(scroll, 1);
    } else {
        auto* note = new WrapLabel;
        note->setObjectName(QStringLiteral("comparisonNote"));
        note->setTextFormat(Qt::PlainText);
        note->setText(shownLines(comparison.note.value_or(std::string())));
        layout->addWidget(note, 1);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role in a button box, so its click arrives as rejected(), not
    // accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A patch gets 760 by 560 for its lines; a note needs only 480 by 200.
    setSheetSize(*this, comparison.diff ? QSize(760, 560) : QSize(480, 200));
}

} // namespace Ambrel::UI
