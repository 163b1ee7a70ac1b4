/*
 * Fills a framed card with the outcome of one turn, rebuilding its whole content for each model
 * that differs from the shown one. The constructor sets up just the empty column; render remembers
 * the model, empties the column and stacks a header line, then the error, the file rows and a
 * closing line where the model has them. Clicks on the diff button go to the callback given at
 * construction.
 */
#include "Ambrel/UI/Chat/TurnEndCardView.hpp"

#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

QLabel* monoLabel(const std::string& text, const AdaptiveColor& ink, bool small = false)
{
    auto* label = plainLabel(QString::fromStdString(text), small ? 11.5 : 12.5);
    label->setFont(small ? Theme::get().monoSmall() : Theme::get().mono());
    setInk(*label, ink);
    return label;
}

} // namespace

TurnEndCardView::TurnEndCardView(std::function<void()> onOpen, QWidget* parent)
    : CardFrame(12, Palette::surface, std::nullopt, parent)
    , onOpen_(std::move(onOpen))
    , column_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("turnEndCard"));
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);
}

void TurnEndCardView::render(const Model& model)
{
    if (shown_ == model)
        return;
    shown_ = model;
    // A taken item belongs to the caller, and deleting a layout does not delete the widgets it
    // placed, so both levels are emptied by hand. The header and the file rows are nested layouts,
    // whose labels would otherwise stay on the card. The header's stretch has no widget, and
    // deleting its null pointer does nothing.
    while (auto* item = column_->takeAt(0)) {
        if (auto* layout = item->layout()) {
            while (auto* inner = layout->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    auto* header = new QHBoxLayout;
    auto* title = plainLabel(QString::fromStdString(model.title), 13, QFont::DemiBold);
    title->setObjectName(QStringLiteral("turnTitle"));
    header->addWidget(title);
    auto* duration = monoLabel(model.duration, Palette::secondary, true);
    duration->setObjectName(QStringLiteral("turnDuration"));
    header->addWidget(duration);
    header->addStretch(1);
    if (model.canViewDiff) {
        auto* open = new QPushButton(tr("View Diff"));
        open->setObjectName(QStringLiteral("viewDiff"));
        open->setFont(Theme::get().font(11));
        connect(open, &QPushButton::clicked, this, [this] { onOpen_(); });
        header->addWidget(open);
    }
    column_->addLayout(header);
    if (model.error) {
        auto* error = new WrapLabel(shownLines(*model.error));
        error->setObjectName(QStringLiteral("turnError"));
        error->setFont(Theme::get().font(13));
        error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setInk(*error, Palette::danger);
        column_->addWidget(error);
    }
    for (const auto& file : model.files) {
        auto* row = new QHBoxLayout;
        auto* path = new ElidedLabel(shownName(file.path));
        path->setFont(Theme::get().mono());
        path->setObjectName(QStringLiteral("turnFilePath"));
        // The stretch gives the path the width the two counts leave, so the counts sit at the
        // right edge and a long path is what gives way.
        row->addWidget(path, 1);
        row->addWidget(monoLabel(file.additions, Palette::success));
        row->addWidget(monoLabel(file.deletions, Palette::danger));
        column_->addLayout(row);
    }
    if (model.more) {
        auto* more = monoLabel(*model.more, Palette::secondary, true);
        more->setObjectName(QStringLiteral("turnMoreFiles"));
        column_->addWidget(more);
    }
    setAccessibleName(QString::fromStdString(model.title + " " + model.duration));
}

} // namespace Ambrel::UI
