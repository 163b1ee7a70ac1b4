/*
 * Shows the plan usage the model holds and lets the user ask for newer figures. The button only
 * starts a request in the model; new figures arrive through the mirror, whose callback redraws the
 * plans and the note.
 */
#include "Ambrel/UI/Workspace/RemoteUsagePane.hpp"

#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/PlanUsageView.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"

#include <QVBoxLayout>

namespace Ambrel::UI {

RemoteUsagePane::RemoteUsagePane(UIContext& context, QWidget* parent)
    : QScrollArea(parent)
    , context_(context)
    , note_(new DesignInfo(
          QStringLiteral("Usage is not available yet. Refresh to request the latest limits from Proxy.")))
    , usage_(new PlanUsageView)
    , refresh_(new DesignPrimaryButton(QStringLiteral("Refresh Usage")))
{
    setObjectName(QStringLiteral("remoteUsagePane"));
    // Its button takes the focus itself.
    setFocusPolicy(Qt::NoFocus);
    // Lets the page follow the width of the scroll area instead of staying at its size hint.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);
    column->addWidget(new DesignHeader(QStringLiteral("Plan Usage"),
        QStringLiteral("Monitor the usage limits of your connected providers."), "chart.bar"));
    column->addWidget(note_);
    column->addWidget(usage_);
    column->addWidget(refresh_, 0, Qt::AlignLeft);
    column->addStretch(1);
    // The scroll area takes ownership of the page, and with it the widgets laid out there.
    setWidget(page);
    connect(refresh_, &QPushButton::clicked, this, &RemoteUsagePane::refreshUsage);
    // The clock is read when the mirror reports usage, not on a timer, so whatever depends on the
    // time stays as drawn until the next report.
    context.mirror.watch({ModelField::Usage}, this, [this](const ModelState& state) {
        note_->setVisible(state.usage.plans.empty());
        usage_->render(PlanUsageViewModel::make(state.usage, context_.now()));
    });
}

// Each press asks on its own; nothing waits for an earlier one.
void RemoteUsagePane::refreshUsage()
{
    context_.actions.run<void>("refresh usage", nullptr,
        [](App::AppModel& model) -> asio::awaitable<void> { co_await model.refreshUsage(); });
}

} // namespace Ambrel::UI
