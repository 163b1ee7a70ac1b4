/*
 * Shows one agent as a line of icon, state, texts and buttons, with its commands listed beneath.
 * The constructor creates the widgets without their model texts and then calls render, which fills
 * them and is also the way in for later updates. The model last rendered is kept in shown_: it
 * lets an unchanged model be skipped, tells whether the command rows must be rebuilt, and supplies
 * the id when a button is clicked.
 */
#include "Ambrel/UI/Settings/AgentRow.hpp"

#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Settings/SettingsRowParts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

WrapLabel* selectableLine(qreal points)
{
    auto* label = new WrapLabel;
    label->setFont(Theme::get().font(points));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setInk(*label, Palette::secondary);
    return label;
}

} // namespace

// `added` is fixed for the life of the row and decides the trailing button's text and object name.
// An agent that moves between added and available therefore needs a new row.
AgentRow::AgentRow(const AgentRowViewModel& model, bool added, Actions actions, QWidget* parent)
    : QWidget(parent)
    , added_(added)
    , actions_(std::move(actions))
{
    setObjectName(QStringLiteral("agentRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(10);

    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    // The icon is chosen here once and render does not touch it, so later models must be for the
    // same agent.
    line->addWidget(new AgentIcon(model.id, 24), 0, Qt::AlignVCenter);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("agentState"));
    line->addWidget(status_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = plainLabel({}, 13, QFont::DemiBold);
    texts->addWidget(name_);
    detail_ = selectableLine(11.5);
    detail_->setObjectName(QStringLiteral("agentDetail"));
    texts->addWidget(detail_);
    loginHint_ = selectableLine(10.5);
    loginHint_->setObjectName(QStringLiteral("loginHint"));
    texts->addWidget(loginHint_);
    line->addLayout(texts, 1);

    spinner_ = busyIndicator();
    line->addWidget(spinner_, 0, Qt::AlignVCenter);
    installAdapter_ = new QPushButton(QStringLiteral("Install Adapter"));
    installAdapter_->setObjectName(QStringLiteral("installAdapter"));
    connect(installAdapter_, &QPushButton::clicked, this, [this] {
        // The id is read from shown_ at the time of the click, as the constructor's model
        // reference may be gone by then. A missing callback makes the click do nothing.
        if (shown_ && actions_.installAdapter)
            actions_.installAdapter(shown_->id);
    });
    line->addWidget(installAdapter_, 0, Qt::AlignVCenter);
    toggle_ = new QPushButton(added_ ? QStringLiteral("Remove") : QStringLiteral("Add"));
    toggle_->setObjectName(added_ ? QStringLiteral("removeAgent") : QStringLiteral("addAgent"));
    connect(toggle_, &QPushButton::clicked, this, [this] {
        if (shown_ && actions_.toggle)
            actions_.toggle(shown_->id);
    });
    line->addWidget(toggle_, 0, Qt::AlignVCenter);
    column->addLayout(line);

    commands_ = new QVBoxLayout;
    // The indent of 34 is the icon's 24 plus the line's spacing of 10, so the commands start level
    // with the state symbol.
    commands_->setContentsMargins(34, 0, 0, 0);
    commands_->setSpacing(8);
    column->addLayout(commands_);
    // Must come last, because render writes to the widgets and the layout created above.
    render(model);
}

void AgentRow::render(const AgentRowViewModel& model)
{
    // On the first call shown_ is empty and equals no model, so everything is filled in.
    if (shown_ == model)
        return;
    const QString name = QString::fromStdString(model.name);
    name_->setText(name);
    // The state is drawn only as a symbol, so assistive technology gets it in words here.
    status_->setAccessibleName(model.ready ? name + QStringLiteral(" is ready") : name + QStringLiteral(" needs attention"));
    detail_->setText(QString::fromStdString(model.detail));
    loginHint_->setText(QString::fromStdString(model.loginHint.value_or("")));
    loginHint_->setVisible(model.loginHint.has_value());
    spinner_->setVisible(model.accessory == AgentRowViewModel::Accessory::Spinner);
    installAdapter_->setVisible(model.accessory == AgentRowViewModel::Accessory::InstallAdapter);
    installAdapter_->setAccessibleName(QStringLiteral("Install Adapter for ") + name);
    toggle_->setAccessibleName(toggle_->text() + QStringLiteral(" ") + name);
    // Has to run before shown_ is replaced: it compares the new commands with the old ones, and
    // would otherwise find them equal and keep outdated rows.
    renderCommands(model);
    shown_ = model;
    // Reads shown_, so it follows the assignment.
    refreshStatusIcon();
}

void AgentRow::refreshStatusIcon()
{
    const bool ready = shown_ && shown_->ready;
    setSymbolPixmap(*status_, ready ? "checkmark.circle.fill" : "exclamationmark.circle",
        ready ? Palette::success : Palette::orange, 16);
}

void AgentRow::renderCommands(const AgentRowViewModel& model)
{
    // Keeping the rows preserves their "Copied" text and any terminal error. If only the detail
    // text changes, the rows stay; if just one of the two commands changes, both rows are made
    // anew and read "Copy" again.
    if (shown_ && shown_->installCommand == model.installCommand && shown_->loginCommand == model.loginCommand)
        return;
    // Taking index 0 until nothing is left empties the layout. The widget is deleted separately
    // because a layout item does not own its widget.
    while (QLayoutItem* item = commands_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (model.installCommand)
        commands_->addWidget(new AgentCommandRow(
            QStringLiteral("Install"), QString::fromStdString(*model.installCommand), actions_.runInTerminal));
    if (model.loginCommand)
        commands_->addWidget(new AgentCommandRow(
            QStringLiteral("Sign in"), QString::fromStdString(*model.loginCommand), actions_.runInTerminal));
}

} // namespace Ambrel::UI
