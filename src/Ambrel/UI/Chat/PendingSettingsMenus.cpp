/*
 * Shows the settings of one agent as a line of controls and writes picks to the remembered
 * settings. Mirror changes, a new agent id and stored picks all lead to refresh, which reads the
 * settings again, builds a view model, renders it and, if the load key changed, tries to load. The
 * controls therefore follow what was stored, not the click itself. shown_ keeps the previous model
 * until the end of render, because the row comparison and the error signal depend on it, and the
 * pick handlers read setting ids from it.
 */
#include "Ambrel/UI/Chat/PendingSettingsMenus.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UI/Chat/ModelSettingsMenu.hpp"
#include "Ambrel/UI/Chat/SettingMenuButton.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

namespace Ambrel::UI {

using AmbrelProtocol::SessionSetting;
using Category = SessionSetting::Category;

namespace {

constexpr int pendingSpacing = 14;
constexpr int pendingSymbolSize = 11;
constexpr qreal pendingPoints = 13;

QToolButton* flatPendingButton(const char* objectName)
{
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(Theme::get().font(pendingPoints));
    button->setIconSize(QSize(pendingSymbolSize, pendingSymbolSize));
    return button;
}

QWidget* loadingModelsIndicator()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("loadingModels"));
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* progress = new QProgressBar;
    // An equal minimum and maximum of 0 makes Qt show a busy bar with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(24, 6);
    progress->setAccessibleName(QStringLiteral("Loading models"));
    auto* text = plainLabel(QStringLiteral("Loading models\u2026"), pendingPoints);
    setInk(*text, Palette::secondary);
    line->addWidget(progress);
    line->addWidget(text);
    return box;
}

// Compares the count and the kind of control at each place, not the values: a fast toggle followed
// by a menu matches another such pair whatever their settings, while the reverse order does not.
bool sameRowShapes(
    const std::vector<PendingSettingsViewModel::Row>& now, const std::vector<PendingSettingsViewModel::Row>& before)
{
    if (now.size() != before.size())
        return false;
    for (std::size_t index = 0; index < now.size(); ++index)
        if (now[index].index() != before[index].index())
            return false;
    return true;
}

} // namespace

PendingSettingsMenus::PendingSettingsMenus(
    UIContext& context, Platform::UserDefaults& defaults, Side side, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , defaults_(defaults)
    , side_(side)
{
    // The controls must exist before the watch is set up, since refresh renders into them.
    build();
    context.mirror.watch(
        {ModelField::Mode, ModelField::RemoteHost, ModelField::LocalProviderInfo, ModelField::Summaries,
            ModelField::LoadingPendingAgentSettings, ModelField::PendingAgentSettingsErrors, ModelField::Agents,
            ModelField::UpstreamProxyPairing},
        this, [this](const ModelState&) { refresh(); });
}

void PendingSettingsMenus::build()
{
    setObjectName(
        side_ == Side::Leading ? QStringLiteral("pendingSettingsLeading") : QStringLiteral("pendingSettingsTrailing"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(pendingSpacing);

    permissions_ = flatPendingButton("proxyPermissions");
    auto* note = new QMenu(permissions_);
    // Disabled, so the menu only displays the note and offers nothing to pick.
    note->addAction(QString::fromUtf8(PendingSettingsViewModel::permissionsNote))->setEnabled(false);
    connect(permissions_, &QToolButton::clicked, note,
        [this, note] { note->popup(permissions_->mapToGlobal(permissions_->rect().bottomLeft())); });
    setInk(*permissions_, Palette::ink);
    setSymbolIcon(*permissions_, "hand.raised", Palette::ink, pendingSymbolSize);
    line->addWidget(permissions_);

    loading_ = loadingModelsIndicator();
    line->addWidget(loading_);
    load_ = flatPendingButton("loadModels");
    load_->setText(QStringLiteral("Load models"));
    load_->setAccessibleName(QStringLiteral("Load models"));
    setInk(*load_, Palette::secondary);
    setSymbolIcon(*load_, "arrow.clockwise", Palette::secondary, pendingSymbolSize);
    connect(load_, &QToolButton::clicked, this, &PendingSettingsMenus::loadModels);
    line->addWidget(load_);

    modelMenu_ = new ModelSettingsMenu;
    // The setting id is looked up at the moment of the pick, so it belongs to the model now shown;
    // without a model menu in that model the pick is dropped.
    modelMenu_->setOnModel([this](const std::string& id) {
        if (shown_.modelMenu)
            remember(shown_.modelMenu->model.id, id);
    });
    modelMenu_->setOnEffort([this](const std::string& id) { rememberEffort(id); });
    line->addWidget(modelMenu_);

    // The changing rows get a line of their own, so rebuilding them leaves the fixed controls
    // alone and keeps them after the model menu.
    rowLine_ = new QHBoxLayout;
    rowLine_->setContentsMargins(0, 0, 0, 0);
    rowLine_->setSpacing(pendingSpacing);
    line->addLayout(rowLine_);
    // Nothing shows until a render decides which controls apply.
    for (QWidget* control : std::initializer_list<QWidget*>{permissions_, loading_, load_, modelMenu_})
        control->hide();
}

void PendingSettingsMenus::setAgentId(const std::string& agentId)
{
    // loadKey_ is empty until the first refresh, so the first call goes through even when the id
    // equals the initial empty one; after that, the same id does nothing.
    if (agentId == agentId_ && loadKey_)
        return;
    agentId_ = agentId;
    refresh();
}

void PendingSettingsMenus::refresh()
{
    const ModelState& state = context_.mirror.state();
    // Kept as a member because rememberEffort later searches it for the effort setting.
    settings_ = pendingAgentSettings(state, agentId_, defaults_);
    render(PendingSettingsViewModel::make(state, agentId_, side_, settings_));
    const std::string key = pendingSettingsLoadKey(state, agentId_);
    // Many state changes lead here; only one that alters the key may start another load.
    if (loadKey_ == key)
        return;
    // Stored before the attempt, so a refresh caused by the load itself finds the key unchanged
    // and does not load again. It is stored even if loadIfReady declines, so the next automatic
    // attempt waits for a different key.
    loadKey_ = key;
    loadIfReady();
}

void PendingSettingsMenus::render(const PendingSettingsViewModel& model)
{
    permissions_->setVisible(model.permissionsLabel.has_value());
    if (model.permissionsLabel) {
        const QString label = QString::fromStdString(*model.permissionsLabel);
        permissions_->setText(label);
        permissions_->setAccessibleName(label);
        permissions_->setToolTip(QString::fromUtf8(PendingSettingsViewModel::permissionsNote));
    }
    // The indicator and the button exclude each other: a running load shows the first, a load not
    // running shows the second, and a model with no loading part hides both.
    loading_->setVisible(model.loading && model.loading->running);
    load_->setVisible(model.loading && !model.loading->running);
    if (model.loading)
        load_->setToolTip(QString::fromStdString(model.loading->tooltip));
    modelMenu_->setVisible(model.modelMenu.has_value());
    if (model.modelMenu)
        modelMenu_->render(model.modelMenu->menu);
    renderRows(model.rows);
    // loadError reads shown_, so the old error is taken before the swap. The signal comes after
    // it, and only for a real change, so listeners that call loadError get the new value.
    const auto error = loadError();
    shown_ = model;
    if (loadError() != error)
        emit loadErrorChanged();
}

void PendingSettingsMenus::renderRows(const std::vector<PendingSettingsViewModel::Row>& rows)
{
    // Controls are kept while the kinds match, so a change of values only renders them again. The
    // size check also guarantees one control per row for the loop below.
    if (!sameRowShapes(rows, shown_.rows) || rows_.size() != rows.size()) {
        // A pick may land here while its own control still runs: the old ones go later.
        for (QWidget* old : rows_) {
            old->hide();
            old->deleteLater();
        }
        rows_.clear();
        // New controls keep the reading order: after the model menu, in their order.
        QWidget* previous = modelMenu_;
        for (const auto& row : rows) {
            QWidget* control = nullptr;
            // The button outlives many renders, so its handler finds the toggle's setting id in
            // shown_ when clicked instead of keeping the one it was built with.
            if (std::holds_alternative<FastToggleModel>(row))
                control = new FastModeButton([this](const std::string& next) {
                    for (const auto& shownRow : shown_.rows)
                        if (const auto* fast = std::get_if<FastToggleModel>(&shownRow))
                            return remember(fast->settingId, next);
                });
            else
                control = new SettingMenuButton({});
            rowLine_->addWidget(control);
            QWidget::setTabOrder(previous, control);
            previous = control;
            rows_.push_back(control);
        }
    }
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (const auto* fast = std::get_if<FastToggleModel>(&rows[index])) {
            // The casts here and below rely on the shape check above: the control at each index
            // was made for the same kind of row.
            static_cast<FastModeButton*>(rows_[index])->render(*fast);
            continue;
        }
        const auto& menu = std::get<SettingMenuButtonModel>(rows[index]);
        auto* button = static_cast<SettingMenuButton*>(rows_[index]);
        // Set on every render because a kept button may now stand for another setting. The id is
        // copied, since the row it comes from may not outlive this call.
        button->setOnSelect([this, settingId = menu.settingId](const std::string& id) { remember(settingId, id); });
        button->render(menu);
    }
}

void PendingSettingsMenus::loadIfReady()
{
    // Only the trailing side loads by itself, so a leading side showing the same agent does not
    // start a second load.
    if (side_ != Side::Trailing || agentId_.empty() || !pendingAgentReady(context_.mirror.state(), agentId_))
        return;
    load(false);
}

void PendingSettingsMenus::loadModels()
{
    load(true);
}

void PendingSettingsMenus::load(bool refresh)
{
    // The agent id is copied into the task, so choosing another agent meanwhile does not redirect
    // this load. The refresh flag is true for a click on the button and false for an automatic
    // load.
    context_.actions.run<void>("load agent settings " + agentId_ + (refresh ? " (refresh)" : ""), nullptr,
        [agent = agentId_, refresh](App::AppModel& model) { return model.loadPendingAgentSettings(agent, refresh); });
}

void PendingSettingsMenus::remember(const std::string& settingId, const std::string& value)
{
    // The value goes to defaults_ and not into the mirror, so refresh is called directly to bring
    // it into the controls.
    Store::rememberAgentSetting(
        defaults_, pendingSettingsMemoryKey(context_.mirror.state(), agentId_), settingId, value);
    refresh();
}

// The menu reports only the chosen level, so the setting to store it under is found by its
// category. The first match takes it; with no effort setting the pick is dropped.
void PendingSettingsMenus::rememberEffort(const std::string& value)
{
    const std::string effort = toWire(Category::Effort);
    for (const SessionSetting& setting : settings_)
        if (setting.category == effort)
            return remember(setting.id, value);
}

} // namespace Ambrel::UI
