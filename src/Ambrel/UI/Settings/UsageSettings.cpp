/*
 * Ties the usage page to the application model in both directions. The toggle and the refresh
 * button send work to the model's strand, and neither waits for an answer there. What the work
 * changes comes back through the mirror, whose watch sets the toggle and draws the plan usage
 * again. Showing the page takes the same road as pressing the button.
 */
#include "Ambrel/UI/Settings/UsageSettings.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlanUsageView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Settings/SettingsSection.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

UsageSettings::UsageSettings(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("usageSettings"));
    setAccessibleName(QStringLiteral("Usage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* consent = new SettingsSection({},
        QStringLiteral("When on, Ambrel reads this Mac's Claude Code sign-in in ~/.claude/.credentials.json (read-only; "
                       "it never refreshes or changes it) to check your current session and weekly usage. Codex usage "
                       "comes from its own local records and needs no permission."));
    consent_ = new DesignToggle(QStringLiteral("Show Claude plan usage"));
    consent_->setObjectName(QStringLiteral("showClaudePlanUsage"));
    connect(consent_, &DesignToggle::toggled, this, [this](bool on) {
        // The consent is set before the refresh is awaited, so the refresh already runs under the
        // new choice. `on` is captured by value because the work runs later, off the GUI thread.
        context_.actions.run<void>("setShowClaudePlanUsage", this, [on](App::AppModel& model) -> asio::awaitable<void> {
            model.host().setShowClaudePlanUsage(on);
            co_await model.refreshUsage();
        });
    });
    consent->rows()->addWidget(consent_);
    column->addWidget(consent);

    auto* plans = new SettingsSection(QStringLiteral("Plan Usage"));
    plans->setObjectName(QStringLiteral("planUsage"));
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("refreshUsage"));
    refresh->setFont(Theme::get().font(11.5));
    connect(refresh, &QPushButton::clicked, this, &UsageSettings::refresh);
    plans->headerRow()->addWidget(refresh);
    usage_ = new PlanUsageView;
    usage_->setContentsMargins(0, 4, 0, 4);
    plans->rows()->addWidget(usage_);
    column->addWidget(plans);
    column->addStretch();

    // Registered last because the callback uses consent_ and usage_, which have no value until
    // they are made above. The time is read at each render, not once for the page.
    context_.mirror.watch({ModelField::Host, ModelField::Usage}, this, [this](const ModelState& state) {
        consent_->setOn(state.host.showClaudePlanUsage);
        usage_->render(PlanUsageViewModel::make(state.usage, context_.now()));
    });
}

void UsageSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

// No `onDone` is given: a failure is logged under "refreshUsage" and not shown here, and new
// figures arrive through the watch.
void UsageSettings::refresh()
{
    context_.actions.run<void>("refreshUsage", this, [](App::AppModel& model) { return model.refreshUsage(); });
}

} // namespace Ambrel::UI
