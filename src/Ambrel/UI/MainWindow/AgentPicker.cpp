/*
 * Turns the mirrored model state and the current agent id into a view model and updates the button
 * and menu when it differs from the last one shown. setAgentId, the mirror's watch and a theme
 * change all go through refresh, which makes the view model, and render, which compares and
 * applies it. Choosing an entry only calls the callback: the button keeps its agent until
 * setAgentId is called.
 */
#include "Ambrel/UI/MainWindow/AgentPicker.hpp"

#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QMenu>

namespace Ambrel::UI {

namespace {

constexpr int agentIconSize = 14;

QIcon agentIcon(const std::string& agentId) { return agentIconImage(agentId, agentIconSize); }

} // namespace

AgentPicker::AgentPicker(UIContext& context, std::function<void(const std::string&)> onChosen, QWidget* parent)
    : QToolButton(parent)
    , context_(context)
    , onChosen_(std::move(onChosen))
    , menu_(new QMenu(this))
{
    setObjectName(QStringLiteral("agentPicker"));
    menu_->setObjectName(QStringLiteral("agentPickerMenu"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(agentIconSize, agentIconSize));
    setAccessibleDescription(QStringLiteral("Coding agent"));
    // The menu opens without a nested event loop.
    connect(this, &QToolButton::clicked, this, [this] { menu_->popup(mapToGlobal(rect().bottomLeft())); });
    connect(&Theme::get(), &Theme::appearanceChanged, this, [this] {
        // The view model can be equal before and after a theme change, so render would return
        // early. Forgetting the shown one makes it fetch the icons again.
        shown_.reset();
        refresh();
    });
    context.mirror.watch({ModelField::Host, ModelField::Agents}, this, [this](const ModelState&) { refresh(); });
}

void AgentPicker::setAgentId(const std::string& agentId)
{
    agentId_ = agentId;
    refresh();
}

void AgentPicker::refresh()
{
    render(AgentPickerViewModel::make(context_.mirror.state(), agentId_));
}

void AgentPicker::render(const AgentPickerViewModel& model)
{
    if (shown_ == model)
        return;
    // The button's icon depends on the agent id alone, so new names or entries leave it in place.
    // An empty shown_ means a first render or a theme change.
    if (!shown_ || shown_->agentId != model.agentId)
        setIcon(agentIcon(model.agentId));
    const QString name = QString::fromStdString(model.name);
    setText(name);
    setAccessibleName(name);
    fillMenu(model);
    shown_ = model;
}

void AgentPicker::fillMenu(const AgentPickerViewModel& model)
{
    // Clearing deletes the menu's own actions and their connections with them, so refilling does
    // not pile up handlers.
    menu_->clear();
    for (const auto& entry : model.entries) {
        QAction* action = menu_->addAction(agentIcon(entry.id), QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled);
        // The id is copied because the view model made in refresh is gone by the time the action
        // is triggered.
        connect(action, &QAction::triggered, this, [this, id = entry.id] { onChosen_(id); });
    }
    menu_->addSeparator();
    QAction* manage = menu_->addAction(QString::fromUtf8(AgentPickerViewModel::manageTitle));
    connect(manage, &QAction::triggered, this,
        [this] { context_.windows.openSettings(std::string(AgentPickerViewModel::settingsPage)); });
}

} // namespace Ambrel::UI
