/*
 * Shows one timeline item in an ordinary TimelineRowView whose actions do nothing; the constructor
 * renders the first item and setItem renders later ones into the same row.
 */
#include "Ambrel/UI/Chat/PendingMessagePreview.hpp"

#include <QHBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int previewWidth = 764;
constexpr int previewPadding = 28;

// Answers and diffs of a pending message lead nowhere.
TimelineRowActions inertActions()
{
    TimelineRowActions actions;
    actions.respond = [](const std::string&, const std::string&) {};
    actions.openDiff = [](const std::optional<std::string>&) {};
    return actions;
}

} // namespace

PendingMessagePreview::PendingMessagePreview(
    UIContext& context, const AmbrelProtocol::TimelineItem& item, QWidget* parent)
    : QWidget(parent)
    , actions_(inertActions())
    , row_(new TimelineRowView(context, expansion_, actions_))
{
    setObjectName(QStringLiteral("pendingMessagePreview"));
    row_->setMaximumWidth(previewWidth);
    auto* across = new QHBoxLayout(this);
    across->setContentsMargins(previewPadding, 0, previewPadding, 0);
    across->addStretch(1);
    // The row has 100 of 102 stretch shares, so it takes nearly all of a narrow view; once it
    // reaches its maximum width, the two side stretches share the rest equally and centre it.
    across->addWidget(row_, 100);
    across->addStretch(1);
    row_->render(item);
}

void PendingMessagePreview::setItem(const AmbrelProtocol::TimelineItem& item)
{
    row_->render(item);
}

} // namespace Ambrel::UI
