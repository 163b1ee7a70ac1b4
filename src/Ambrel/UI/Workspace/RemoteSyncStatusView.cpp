/*
 * Shows one remote session's sync state as a row or a bare error text, rebuilt from the mirrored
 * model state. The constructor builds the widgets once and then watches the model fields; a change
 * makes a fresh view model, and render() copies it onto the existing widgets. The last rendered
 * model is kept: it filters out repeated renders and supplies the binding that a retry acts on.
 * The buttons change nothing in the view itself; they open the folder sync sheet or hand work to
 * the application model.
 */
#include "Ambrel/UI/Workspace/RemoteSyncStatusView.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/FolderSyncSheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// The tallest the row's message may grow, in lines of its own font.
constexpr int messageLines = 3;

// Plain text format keeps an error that contains something like "<b>" readable as typed instead of
// being taken for markup. The label starts without a parent; the layout it is added to hands it to
// the layout's widget, which then owns it.
QLabel* captionLabel(const AdaptiveColor& ink)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(Theme::get().font(12));
    setInk(*label, ink);
    return label;
}

QPushButton* rowButton(const QString& text, const char* objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromUtf8(objectName));
    button->setAccessibleName(text);
    button->setFont(Theme::get().font(12));
    return button;
}

} // namespace

// The summary is kept as given here and every later render uses it, so one view stays with one
// session. statusRow() has to run before the first render(), because render() uses the row's
// widgets without a null check.
RemoteSyncStatusView::RemoteSyncStatusView(UIContext& context, AmbrelProtocol::SessionSummary summary, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , summary_(std::move(summary))
{
    setObjectName(QStringLiteral("remoteSyncStatus"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    errorOnly_ = captionLabel(Palette::danger);
    errorOnly_->setObjectName(QStringLiteral("remoteSyncErrorOnly"));
    errorOnly_->setContentsMargins(12, 12, 12, 12);
    column->addWidget(errorOnly_);
    column->addWidget(statusRow());
    // The view starts hidden and becomes visible only when render() gets a shape other than
    // Nothing.
    hide();
    // These are the fields that bring a new render. If RemoteSyncStatusViewModel::make comes to
    // read another one, it belongs in this list too, or the row would keep its old look when only
    // that field changes.
    context.mirror.watch({ModelField::Sync, ModelField::RemoteTaskErrors, ModelField::RemoteSyncNotices,
                             ModelField::RemoteSyncBusy,
                             ModelField::UpstreamProxyPairing, ModelField::LocalDeviceId},
        this, [this](const ModelState& state) { render(RemoteSyncStatusViewModel::make(state, summary_)); });
}

// Fills the member pointers and returns the row for the caller to place in a layout, which gives
// it its parent. The spark, exclamation and trash marks all sit in front of the message; render()
// picks which of them show, and hidden ones take no space.
QWidget* RemoteSyncStatusView::statusRow()
{
    row_ = new QWidget;
    row_->setObjectName(QStringLiteral("remoteSyncRow"));
    auto* across = new QHBoxLayout(row_);
    across->setContentsMargins(28, 8, 28, 8);
    across->setSpacing(8);
    spark_ = new SparkMark(16);
    spark_->setObjectName(QStringLiteral("remoteSyncSpark"));
    across->addWidget(spark_, 0, Qt::AlignVCenter);
    exclamation_ = new QLabel;
    exclamation_->setObjectName(QStringLiteral("remoteSyncExclamation"));
    setSymbolPixmap(*exclamation_, "exclamationmark.circle", Palette::danger, 14);
    markDecorative(exclamation_);
    across->addWidget(exclamation_, 0, Qt::AlignVCenter);
    trash_ = new QLabel;
    trash_->setObjectName(QStringLiteral("remoteSyncDeletions"));
    setSymbolPixmap(*trash_, "trash", Palette::secondary, 14);
    markDecorative(trash_);
    across->addWidget(trash_, 0, Qt::AlignVCenter);
    message_ = captionLabel(Palette::secondary);
    message_->setObjectName(QStringLiteral("remoteSyncMessage"));
    // Taken from the label's own font, so it must follow captionLabel(), which sets that font.
    // With a line spacing of 15 pixels the limit is 15 * 3 = 45.
    message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * messageLines);
    // The stretch of 1 gives the message all the spare width; the marks and buttons keep their own
    // size.
    across->addWidget(message_, 1, Qt::AlignVCenter);
    across->addSpacing(8);
    resolve_ = rowButton(QStringLiteral("Resolve Sync\u2026"), "resolveSync");
    retry_ = rowButton(QStringLiteral("Retry Sync"), "retrySync");
    connect(resolve_, &QPushButton::clicked, this, &RemoteSyncStatusView::resolve);
    connect(retry_, &QPushButton::clicked, this, &RemoteSyncStatusView::retry);
    across->addWidget(resolve_, 0, Qt::AlignVCenter);
    across->addWidget(retry_, 0, Qt::AlignVCenter);
    return row_;
}

void RemoteSyncStatusView::render(const RemoteSyncStatusViewModel& model)
{
    // Before the first render shown_ is empty and equals no model, so the first one is applied in
    // full.
    if (shown_ == model)
        return;
    using Shape = RemoteSyncStatusViewModel::Shape;
    const QString message = shownLines(model.message);
    errorOnly_->setVisible(model.shape == Shape::ErrorOnly);
    // The text is emptied in the other shapes, so neither the label nor its accessible name keeps
    // an old error.
    errorOnly_->setText(model.shape == Shape::ErrorOnly ? message : QString());
    errorOnly_->setAccessibleName(errorOnly_->text());
    row_->setVisible(model.shape == Shape::Row || model.shape == Shape::Deletions);
    spark_->setVisible(model.syncing);
    trash_->setVisible(model.shape == Shape::Deletions);
    // In the Row shape the spark and the exclamation mark exclude each other: syncing shows the
    // spark, anything else the mark.
    exclamation_->setVisible(model.shape == Shape::Row && !model.syncing);
    message_->setText(message);
    message_->setAccessibleName(message);
    resolve_->setVisible(model.showsButtons);
    retry_->setVisible(model.showsButtons);
    resolve_->setEnabled(model.buttonsEnabled);
    retry_->setEnabled(model.buttonsEnabled);
    setPlainToolTip(*row_, shownLine(model.localPath));
    setVisible(model.shape != Shape::Nothing);
    // The sheet belongs to the row.
    if (model.shape != Shape::Row && sheet_)
        sheet_->reject();
    shown_ = model;
}

void RemoteSyncStatusView::resolve()
{
    // The pointer turns null by itself when the sheet is destroyed, so a second press does nothing
    // while a sheet still exists.
    if (sheet_)
        return;
    sheet_ = FolderSyncSheet::openSheet(context_, summary_.projectId, window());
}

// Retries the binding as the row showed it; the model records the outcome for the session.
void RemoteSyncStatusView::retry()
{
    // Nothing has been rendered yet, or the shown model names no binding to retry.
    if (!shown_ || shown_->bindingID.empty())
        return;
    context_.actions.run<void>("retryRemoteSync", nullptr,
        [sessionID = summary_.id, bindingID = shown_->bindingID](App::AppModel& model) {
            return model.remoteTaskWorkflow().retryRemoteSync(sessionID, bindingID);
        });
}

void settleSyncFailures(UIContext& context, const std::string& projectID, const std::string& statusText)
{
    // Posts one action for each session found, labelled with its id. The lambda copies the id and
    // the text because the loop variable and the caller's strings may be gone when it runs.
    for (const std::string& session : RemoteSyncStatusViewModel::syncFailuresOf(context.mirror.state(), projectID))
        context.actions.post("settleRemoteSession " + session, [session, statusText](App::AppModel& model) {
            model.remoteTaskWorkflow().settleRemoteSession(session, statusText);
        });
}

} // namespace Ambrel::UI
