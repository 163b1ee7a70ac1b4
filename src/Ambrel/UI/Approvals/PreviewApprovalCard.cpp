/*
 * Fills a warning-tinted card with a title row and a footer that pairs a folder's name with a
 * button. The constructor builds the widgets without texts and ends by calling render, which sets
 * every text from the model. Later renders replace only the texts, so the widgets and the click
 * connection stay as they are. A click passes the folder kept by the last render to
 * PreviewApprovalDialog::present.
 */
#include "Ambrel/UI/Approvals/PreviewApprovalCard.hpp"

#include "Ambrel/UI/Approvals/PreviewApprovalDialog.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

PreviewApprovalCard::PreviewApprovalCard(UIContext& context, const Model& card, QWidget* parent)
    : CardFrame(12, Palette::warningBackground, Palette::warningBorder, parent)
    , context_(context)
{
    setObjectName(QStringLiteral("previewApprovalCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, "exclamationmark.shield", Palette::ink, 14);
    markDecorative(symbol);
    header->addWidget(symbol);
    title_ = plainLabel({}, 12, QFont::DemiBold);
    header->addWidget(title_, 1);
    layout->addLayout(header);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    name_ = plainLabel({}, 11.5);
    name_->setObjectName(QStringLiteral("previewApprovalFolder"));
    name_->setFont(Theme::get().monoSmall());
    // Ignored keeps the text's width out of the layout's size hint, so a long name cannot widen
    // the card; the stretch of 1 gives the label what the button leaves.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setInk(*name_, Palette::secondary);
    footer->addWidget(name_, 1);
    review_ = new QPushButton;
    review_->setObjectName(QStringLiteral("reviewPreviewCommands"));
    review_->setFont(Theme::get().font(11));
    footer->addWidget(review_);
    layout->addLayout(footer);
    // folder_ is read at the time of the click, so the button follows the card rendered last, not
    // the one it was built with.
    connect(review_, &QPushButton::clicked, this, [this] { PreviewApprovalDialog::present(context_, folder_); });
    render(card);
}

void PreviewApprovalCard::render(const Model& card)
{
    folder_ = card.folder;
    const auto folder = QString::fromStdString(card.folder);
    title_->setText(QString::fromStdString(card.title));
    name_->setText(QString::fromStdString(card.name));
    // Escaped, so that a folder's name never reads as markup.
    name_->setToolTip(QStringLiteral("<p style='white-space:pre'>%1</p>").arg(folder.toHtmlEscaped()));
    review_->setText(QString::fromStdString(card.reviewLabel));
    review_->setAccessibleName(QString::fromStdString(card.reviewLabel));
    review_->setAccessibleDescription(folder);
    setAccessibleName(QString::fromStdString(card.title));
}

} // namespace Ambrel::UI
