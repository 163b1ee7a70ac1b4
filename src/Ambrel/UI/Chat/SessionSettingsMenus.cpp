/*
 * Builds the setting controls for one side of the composer and keeps them in step with the
 * session's summary. A summary comes in through setSummary, becomes a view model for this side,
 * and render shows or hides each control by it. A pick travels the other way: the control's
 * callback calls into changes_ with a target made from the stored summary and the mirror's current
 * state. Picks do not touch the controls here; they wait for the next summary. Both constructors
 * call build, which must run before a render because render uses the controls it creates.
 */
#include "Ambrel/UI/Chat/SessionSettingsMenus.hpp"

#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Chat/ContextGauge.hpp"
#include "Ambrel/UI/Chat/ModelSettingsMenu.hpp"
#include "Ambrel/UI/Chat/SessionSettingsRequests.hpp"
#include "Ambrel/UI/Chat/SettingMenuButton.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QHBoxLayout>
#include <QPointer>

namespace Ambrel::UI {

using SettingCategory = AmbrelProtocol::SessionSetting::Category;

namespace {
constexpr int settingsSpacing = 14;

// An absent model hides the widget and leaves its last content in place; a present one shows and
// renders it.
template <typename Widget, typename Model, typename Render>
void showIf(Widget* widget, const std::optional<Model>& model, Render render)
{
    widget->setVisible(model.has_value());
    if (model)
        render(*model);
}
} // namespace

// The port is made with this view as its receiver and handed to changes_ by reference. That
// depends on ownPort_ being declared before changes_, so it is built first and destroyed last.
SessionSettingsMenus::SessionSettingsMenus(
    UIContext& context, Side side, Platform::UserDefaults& defaults, ErrorHandler onError, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , side_(side)
    , ownPort_(std::make_unique<SessionSettingsRequests>(context.actions, this))
    , changes_(*ownPort_, defaults, std::move(onError))
{
    build();
}

// Here ownPort_ stays null and changes_ works through the caller's port.
SessionSettingsMenus::SessionSettingsMenus(UIContext& context, Side side, SessionSettingsPort& port,
    Platform::UserDefaults& defaults, ErrorHandler onError, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , side_(side)
    , changes_(port, defaults, std::move(onError))
{
    build();
}

SessionSettingsMenus::~SessionSettingsMenus() = default;

void SessionSettingsMenus::build()
{
    setObjectName(
        side_ == Side::Leading ? QStringLiteral("sessionSettingsLeading") : QStringLiteral("sessionSettingsTrailing"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(settingsSpacing);
    // The setting id is read from the button at the moment of the pick, so it belongs to the model
    // then on display. The callback needs the button's pointer, which is why such buttons start
    // with an empty callback and get theirs just after.
    auto applyPicked = [this](const SettingMenuButton* button) {
        return [this, button](const std::string& id) { apply(button->shown().settingId, id); };
    };
    if (side_ == Side::Leading) {
        mode_ = new SettingMenuButton({});
        mode_->setOnSelect(applyPicked(mode_));
        // Fallback choices carry no setting id; they name the option method to use, here SetMode
        // and for the model SetModel.
        fallbackMode_ = new SettingMenuButton([this](const std::string& id) {
            changes_.applyFallbackChoice(target(), SessionOptionMethod::SetMode, id);
        });
        line->addWidget(mode_);
        line->addWidget(fallbackMode_);
    } else {
        modelMenu_ = new ModelSettingsMenu;
        // The model setting as the menu was built; the effort is looked up again.
        modelMenu_->setOnModel([this](const std::string& id) {
            // The id comes from the last rendered model; if that had no model menu, the pick is
            // dropped.
            if (shown_.modelMenu)
                apply(shown_.modelMenu->model.id, id);
        });
        modelMenu_->setOnEffort([this](const std::string& id) { applyEffort(id); });
        fallbackModel_ = new SettingMenuButton([this](const std::string& id) {
            changes_.applyFallbackChoice(target(), SessionOptionMethod::SetModel, id);
        });
        effort_ = new SettingMenuButton({});
        effort_->setOnSelect(applyPicked(effort_));
        fast_ = new FastModeButton([this](const std::string& next) {
            if (shown_.fast)
                apply(shown_.fast->settingId, next);
        });
        gauge_ = new ContextGauge;
        for (QWidget* control : std::initializer_list<QWidget*>{modelMenu_, fallbackModel_, effort_, fast_, gauge_})
            line->addWidget(control);
    }
    // Adding the controls to the layout made them direct children of this widget, so this finds
    // them on either side. Hiding them explicitly keeps them hidden when the parent is shown,
    // until a summary calls for them.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        control->hide();
}

void SessionSettingsMenus::setSummary(const AmbrelProtocol::SessionSummary& summary)
{
    // Stored before rendering because target and applyEffort read the session and its settings
    // from here.
    summary_ = summary;
    render(SessionSettingsViewModel::make(summary_, side_));
}

void SessionSettingsMenus::render(const SessionSettingsViewModel& model)
{
    shown_ = model;
    if (side_ == Side::Leading) {
        showIf(mode_, model.mode, [this](const auto& menu) { mode_->render(menu); });
        showIf(
            fallbackMode_, model.fallbackMode, [this](const auto& fallback) { fallbackMode_->render(fallback.menu); });
        // On the leading side the trailing controls were not created and their pointers are null,
        // so render must not go on.
        return;
    }
    showIf(modelMenu_, model.modelMenu, [this](const auto& item) { modelMenu_->render(item.menu); });
    showIf(
        fallbackModel_, model.fallbackModel, [this](const auto& fallback) { fallbackModel_->render(fallback.menu); });
    showIf(effort_, model.effort, [this](const auto& menu) { effort_->render(menu); });
    showIf(fast_, model.fast, [this](const auto& toggle) { fast_->render(toggle); });
    showIf(gauge_, model.context, [this](const auto& gauge) { gauge_->render(gauge); });
}

// Made afresh for each change, so a switch of client mode or a new pairing counts from the next
// pick on.
SessionSettingsChanges::Target SessionSettingsMenus::target() const
{
    const ModelState& state = context_.mirror.state();
    return {summary_.id, summary_.agentId, state.mode.clientUsesProxy(), state.upstreamProxyPairing};
}

void SessionSettingsMenus::apply(const std::string& settingId, const std::string& value)
{
    changes_.applySetting(target(), settingId, value);
}

void SessionSettingsMenus::applyEffort(const std::string& value)
{
    // A summary without an effort setting has no id to send to, and the pick is then ignored.
    if (const auto effort = summary_.setting(SettingCategory::Effort))
        apply(effort->id, value);
}

void placeSessionSettings(ChatScreenView& screen, UIContext& context, Platform::UserDefaults& defaults)
{
    // A change may fail after the screen has closed; the guarded pointer turns the late message
    // into a no-op.
    const auto showError = [screen = QPointer<ChatScreenView>(&screen)](const std::string& message) {
        if (screen)
            screen->showError(QString::fromStdString(message));
    };
    auto* leading = new SessionSettingsMenus(context, SettingsSide::Leading, defaults, showError);
    auto* trailing = new SessionSettingsMenus(context, SettingsSide::Trailing, defaults, showError);
    for (auto* menus : {leading, trailing}) {
        // The signal tells only of later changes, so the present summary is set by hand first.
        menus->setSummary(screen.summary());
        // With menus as the context object, the connection ends when either the screen or that
        // side is destroyed.
        QObject::connect(
            &screen, &ChatScreenView::summaryChanged, menus, [menus, &screen] { menus->setSummary(screen.summary()); });
    }
    screen.setSettingsMenus(leading, trailing);
}

} // namespace Ambrel::UI
