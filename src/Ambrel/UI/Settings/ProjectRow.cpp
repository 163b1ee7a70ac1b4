/*
 * Shows one project with a picker for its agent and a remove button. render fills the widgets and
 * keeps the model in shown_; the two controls take the project id from there and pass the user's
 * choice to the callbacks in Actions, without changing the row themselves.
 */
#include "Ambrel/UI/Settings/ProjectRow.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

// Makes the widgets first and calls render last, since render writes to them. shown_ is still
// empty then, so the first render fills everything, the agent list included.
ProjectRow::ProjectRow(const Model& model, Actions actions, QWidget* parent)
    : QWidget(parent)
    , actions_(std::move(actions))
{
    setObjectName(QStringLiteral("projectRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    auto* icon = decorativeSymbol("folder.fill", Palette::accent, 18);
    line->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    name_ = plainLabel({}, 13);
    texts->addWidget(name_);
    path_ = plainLabel({}, 11);
    path_->setObjectName(QStringLiteral("projectPath"));
    setInk(*path_, Palette::secondary);
    texts->addWidget(path_);
    line->addLayout(texts, 1);

    agent_ = new QComboBox;
    agent_->setObjectName(QStringLiteral("projectAgent"));
    agent_->setMinimumWidth(150);
    connect(agent_, &QComboBox::activated, this, [this](int index) {
        // A callback that was left empty is skipped, so a row can be made without one.
        if (shown_ && actions_.chooseAgent)
            actions_.chooseAgent(shown_->project.id, agent_->itemData(index).toString().toStdString());
    });
    line->addWidget(agent_, 0, Qt::AlignVCenter);

    trash_ = new QToolButton;
    trash_->setObjectName(QStringLiteral("removeProject"));
    trash_->setAutoRaise(true);
    setSymbolIcon(*trash_, "trash", Palette::danger, 16);
    connect(trash_, &QToolButton::clicked, this, [this] {
        if (shown_ && actions_.remove)
            actions_.remove(shown_->project.id);
    });
    line->addWidget(trash_, 0, Qt::AlignVCenter);
    render(model);
}

void ProjectRow::render(const Model& model)
{
    if (shown_ == model)
        return;
    const QString name = shownName(model.project.name);
    name_->setText(name);
    path_->setText(shownName(model.project.pathText));
    agent_->setAccessibleName(QStringLiteral("Default agent of ") + name);
    trash_->setAccessibleName(QStringLiteral("Remove ") + name);
    setPlainToolTip(*trash_, QStringLiteral("Remove ") + name);
    // Stays in force to the end of the method and covers both the refill and the new selection.
    const QSignalBlocker quiet(agent_);
    // The list is rebuilt only when the agents differ; a new name or path leaves the items alone.
    if (!shown_ || shown_->agents != model.agents) {
        agent_->clear();
        for (const auto& choice : model.agents)
            agent_->addItem(QString::fromStdString(choice.name), QString::fromStdString(choice.id));
    }
    // An agent id that is not among the choices gives -1, and the picker then shows no selection.
    agent_->setCurrentIndex(agent_->findData(QString::fromStdString(model.project.agentId)));
    // Stored last, because the comparisons above need the model shown before.
    shown_ = model;
}

} // namespace Ambrel::UI
