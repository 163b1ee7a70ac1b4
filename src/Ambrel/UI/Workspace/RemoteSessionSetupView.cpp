/*
 * Shows a window-modal sheet listing what a Proxy still needs, and redraws it as the mirrored host
 * record changes. The constructor makes the fixed parts and an empty holder; the watch on
 * `RemoteHost` turns each record into a view model for `render()`, which replaces the card in the
 * holder only when its content differs. `refresh()` asks for a new status but draws nothing from
 * the reply: new content arrives through the watch.
 */
#include "Ambrel/UI/Workspace/RemoteSessionSetupView.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// Builds a new card on each call and returns it without a parent; adding it to the layout in
// `render()` gives it one. The offline text is left out when empty, so no blank line appears.
QWidget* requirementsPanel(const RemoteSessionSetupViewModel::Panel& panel)
{
    auto* frame = new CardFrame(12, Palette::warningBackground, Palette::warningBorder);
    frame->setObjectName(QStringLiteral("requirementsPanel"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto* heading = new QHBoxLayout;
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, "exclamationmark.circle", Palette::ink, 14);
    heading->addWidget(symbol);
    heading->addWidget(workspaceText(QString::fromStdString(panel.heading), 14, QFont::DemiBold), 1);
    column->addLayout(heading);
    if (!panel.offlineText.empty())
        column->addWidget(workspaceText(QString::fromStdString(panel.offlineText), 13));
    for (const auto& requirement : panel.requirements) {
        auto* row = new QVBoxLayout;
        row->setSpacing(4);
        row->addWidget(workspaceText(QString::fromStdString(requirement.title), 13, QFont::Medium));
        row->addWidget(workspaceText(QString::fromStdString(requirement.detail), 13, QFont::Normal, Palette::secondary));
        for (const auto& line : requirement.agentLines)
            row->addWidget(workspaceText(QString::fromStdString(line), 12, QFont::Normal, Palette::secondary));
        column->addLayout(row);
    }
    column->addWidget(workspaceText(QString::fromStdString(panel.hint), 12));
    return frame;
}

} // namespace

RemoteSessionSetupView::RemoteSessionSetupView(UIContext& context, QWidget* parent)
    : Sheet(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("remoteSessionSetup"));
    setWindowTitle(QStringLiteral("Proxy Setup"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(580);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(workspaceText(QStringLiteral("Proxy Setup"), 20, QFont::DemiBold));
    subtitle_ = workspaceText({}, 12, QFont::Normal, Palette::secondary);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    auto* refresh = new QToolButton;
    refresh->setText(QStringLiteral("Refresh"));
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSymbolIcon(*refresh, "arrow.clockwise", Palette::ink, 13);
    connect(refresh, &QToolButton::clicked, this, &RemoteSessionSetupView::refresh);
    refresh_ = refresh;
    header->addWidget(refresh, 0, Qt::AlignTop);
    column->addLayout(header);
    // Stays empty until `render()` puts a card in it, which lets the card be replaced without
    // moving the parts around it.
    panel_ = new QWidget;
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(panel_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto* buttons = new QHBoxLayout;
    auto* done = new QPushButton(QStringLiteral("Done"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The only caller of `render()`, set last because that method uses the labels and the holder
    // made above.
    context.mirror.watch({ModelField::RemoteHost}, this,
        [this](const ModelState& state) { render(RemoteSessionSetupViewModel::make(state.remoteHost)); });
}

// `open()` returns at once, without waiting for the sheet to close. The sheet deletes itself on
// closing, so the returned pointer must not be used after that.
RemoteSessionSetupView* RemoteSessionSetupView::present(UIContext& context, QWidget* parent)
{
    auto* sheet = new RemoteSessionSetupView(context, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// `shown_` follows every model, while `rendered_` changes only when the card is rebuilt. The
// subtitle is therefore set before the comparison, as it can change while the panel stays the
// same.
void RemoteSessionSetupView::render(const RemoteSessionSetupViewModel& model)
{
    shown_ = model;
    subtitle_->setText(QString::fromStdString(model.subtitle));
    // The first call always goes on, because `rendered_` is still empty. Later, two models without
    // a panel also count as equal.
    if (rendered_ && rendered_->panel == model.panel)
        return;
    rendered_ = model;
    auto* layout = panel_->layout();
    // Taking an item out leaves its widget alive under `panel_`, so the old card is deleted along
    // with the item.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (model.panel)
        layout->addWidget(requirementsPanel(*model.panel));
    // Without requirements the empty holder is hidden, and the sheet is then fitted to its new
    // height; the width stays fixed.
    panel_->setVisible(model.panel.has_value());
    adjustSize();
}

void RemoteSessionSetupView::refresh()
{
    // The method is public, so disabling the button alone wouldn't stop a second request while one
    // is under way.
    if (refreshing_)
        return;
    refreshing_ = true;
    refresh_->setEnabled(false);
    context_.actions.run<void>(
        "refresh proxy status", this,
        [](App::AppModel& model) -> asio::awaitable<void> { co_await model.routing().refreshProxyStatus(false); },
        [this](ActionResult<void>) {
            // The result isn't looked at, so a failed or cancelled request also makes the button
            // usable again.
            refreshing_ = false;
            refresh_->setEnabled(true);
        });
}

} // namespace Ambrel::UI
