/*
 * Builds one session's widgets once, then refreshes them from successive view models. `render`
 * compares each model with the last one drawn: an equal one costs no widget work, and a changed
 * one updates the children in place, save for the agent icon, which is replaced when the agent
 * differs.
 */
#include "Ambrel/UI/MainWindow/SessionRow.hpp"

#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/StatusMark.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace Ambrel::UI {

SessionRow::SessionRow(QWidget* parent)
    : QWidget(parent)
    , layout_(new QHBoxLayout(this))
    , mark_(new StatusMark)
    , title_(new ElidedLabel)
    , badge_(new QLabel)
{
    setObjectName(QStringLiteral("sessionRow"));
    layout_->setContentsMargins(0, 3, 0, 3);
    layout_->setSpacing(10);
    title_->setObjectName(QStringLiteral("sessionTitle"));
    title_->setFont(Theme::get().font(14));
    setInk(*title_, Palette::ink);
    badge_->setObjectName(QStringLiteral("folderBadge"));
    badge_->setAccessibleName(QStringLiteral("Project folder linked"));
    setSymbolPixmap(*badge_, "folder", Palette::secondary, 11);
    layout_->addWidget(mark_);
    layout_->addWidget(title_, 1);
    layout_->addWidget(badge_);
}

void SessionRow::render(const SessionRowViewModel& row)
{
    if (shown_ == row)
        return;
    mark_->render(row.mark);
    // The icon takes its agent id at construction, so another id needs a new icon. Deleting the
    // old one, null on the first call, also takes it out of the layout, so index 1 falls between
    // mark and title again.
    if (!agent_ || !shown_ || shown_->agentId != row.agentId) {
        delete agent_;
        agent_ = new AgentIcon(row.agentId, 14);
        layout_->insertWidget(1, agent_);
    }
    title_->setText(shownName(row.title));
    badge_->setVisible(row.folderBadge.has_value());
    setPlainToolTip(*badge_, shownLine(row.folderBadge.value_or("")));
    setPlainToolTip(*this, shownLine(row.tooltip));
    setAccessibleName(title_->text());
    // Stored last, since the checks above need the previous row.
    shown_ = row;
}

} // namespace Ambrel::UI
