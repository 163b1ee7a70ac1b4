/*
 * Draws the Proxy connection screen and runs joining, confirming the security code and switching
 * to a saved connection. Two kinds of state meet here: the mirror's, which render() keeps in
 * shown_, and the view's own flags for running actions, the ended poll and the last error.
 * renderControls() combines both, so code that changes a flag has to call it afterwards. Actions
 * bring back an error, while their other effects arrive through the mirror. A changed upstream
 * status starts a limited poll for approval, and a generation number retires the poll before it.
 */
#include "Ambrel/UI/Workspace/ProxyConnectionView.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/UI/Kit/BusyLabel.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/HeightForWidth.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using ErrorResult = ActionResult<std::optional<std::string>>;

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setInk(*line, Palette::border);
    return line;
}

// The code field's row: a rounded surface whose frame shows the field's focus; a click
// anywhere on it gives the field focus.
class EntryRow : public QWidget {
public:
    // Creates the line edit and hands it out through the reference, so the view's pointer is valid
    // as soon as the row exists. The field has no parent until the caller puts it into the row's
    // layout.
    explicit EntryRow(QLineEdit*& field)
    {
        field = new QLineEdit;
        field_ = field;
        // The row paints the focus frame but the field receives the focus events, so the row has
        // to listen in on them.
        field_->installEventFilter(this);
        setCursor(Qt::IBeamCursor);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only asks for a repaint; the event still goes on to the field through the base class
        // result.
        if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent*) override { field_->setFocus(Qt::MouseFocusReason); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool focused = field_->hasFocus();
        const qreal width = focused ? 2 : 1;
        // The pen is centred on the outline, so the frame moves in by half its width to keep the
        // stroke inside the widget. Focused, the pen is 2 wide and a 100 by 40 row gets a 98 by 38
        // frame at (1, 1); unfocused, the inset is 0.5.
        const QRectF frame = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        painter.setBrush(Theme::get().color(Palette::background));
        painter.setPen(QPen(focused ? Theme::get().color(Palette::accent) : Theme::get().color(Palette::secondary, 0.45),
            width));
        painter.drawRoundedRect(frame, 10, 10);
    }

private:
    QLineEdit* field_;
};

} // namespace

// The whole page is built before the watch starts, because render() uses its widgets without null
// checks.
ProxyConnectionView::ProxyConnectionView(UIContext& context, QWidget* parent)
    : QScrollArea(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("proxyConnectionView"));
    // The field and the buttons take the focus themselves.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The bar shows only when the content is higher than the screen.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* content = new QWidget;
    content->setMaximumWidth(640);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(buildHeader());
    column->addWidget(buildCard());
    column->addWidget(new DesignInfo(QStringLiteral(
        "Messages, usage and tools always use Proxy. Nothing runs locally when the connection is unavailable.")));
    column->addStretch(1);
    // Measured at its width, not at the narrowest wrap of its lines.
    keepHeightForWidth(*content);
    outer->addStretch(0);
    outer->addWidget(content, 1, Qt::AlignTop);
    outer->addStretch(0);
    setWidget(page);

    // These fields feed the view model, so a change to any of them rebuilds it from the full
    // state, not from the changed field alone.
    context.mirror.watch({ModelField::Connection, ModelField::RemoteHost, ModelField::Pairings,
                             ModelField::LocalDeviceId, ModelField::UpstreamProxyPairing, ModelField::Host},
        this, [this](const ModelState& state) { render(ProxyConnectionViewModel::make(state)); });
}

ProxyConnectionView::~ProxyConnectionView() = default;

QWidget* ProxyConnectionView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* tile = new CardFrame(14, Palette::selection, std::nullopt);
    tile->setFixedSize(52, 52);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, "network", Palette::accent, 26);
    tileLayout->addWidget(symbol, 0, Qt::AlignCenter);
    markDecorative(tile);
    row->addWidget(tile, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(workspaceText(QStringLiteral("Connect to your Proxy Mac"), 24, QFont::DemiBold));
    titles->addWidget(workspaceText(
        QStringLiteral("Use the coding agents and workspace on your remote Mac."), 13, QFont::Normal, Palette::secondary));
    row->addLayout(titles, 1);
    return header;
}

// Builds every section once, including the ones that are not always wanted. Afterwards render()
// and renderControls() only show, hide and fill them, apart from the saved buttons, which are made
// anew.
QWidget* ProxyConnectionView::buildCard()
{
    auto* card = new CardFrame(12, Palette::surface, Palette::border);
    card->setObjectName(QStringLiteral("connectionCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(22);

    auto* status = new QHBoxLayout;
    statusIcon_ = new QLabel;
    markDecorative(statusIcon_);
    statusTitle_ = workspaceText({}, 12, QFont::Medium);
    statusTitle_->setObjectName(QStringLiteral("statusTitle"));
    status->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    status->addWidget(statusTitle_, 1, Qt::AlignVCenter);
    auto* refresh = new QToolButton;
    refresh->setText(QStringLiteral("Refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh->setAutoRaise(true);
    setSymbolIcon(*refresh, "arrow.clockwise", Palette::ink, 12);
    connect(refresh, &QToolButton::clicked, this, &ProxyConnectionView::refresh);
    refresh_ = refresh;
    status->addWidget(refresh);
    column->addLayout(status);
    column->addWidget(divider());

    auto* step1 = new QVBoxLayout;
    step1->setSpacing(10);
    step1->addWidget(workspaceText(QStringLiteral("1. Get the code from Proxy"), 14, QFont::DemiBold));
    step1->addWidget(workspaceText(
        QStringLiteral("On your remote Mac, click Connect a Client to show its connection code."), 13, QFont::Normal,
        Palette::secondary));
    column->addLayout(step1);

    auto* step2 = new QVBoxLayout;
    step2->setSpacing(10);
    step2->addWidget(workspaceText(QStringLiteral("2. Enter the code or paste a connection link"), 14, QFont::DemiBold));
    step2->addWidget(buildEntryRow());
    step2->addWidget(workspaceText(QStringLiteral("Ask the Proxy owner to approve your request. A dedicated workspace "
                                                  "is prepared automatically."),
        12, QFont::Normal, Palette::secondary));
    auto* joinRow = new QHBoxLayout;
    joinRow->setContentsMargins(0, 4, 0, 0);
    joinRow->setSpacing(10);
    join_ = new DesignPrimaryButton(QStringLiteral("Join Proxy"));
    join_->setObjectName(QStringLiteral("joinProxy"));
    connect(join_, &QPushButton::clicked, this, &ProxyConnectionView::join);
    joinRow->addWidget(join_);
    joinRow->addWidget(workspaceText(QStringLiteral("Approve on Proxy to finish."), 12, QFont::Normal, Palette::secondary), 1);
    step2->addLayout(joinRow);
    column->addLayout(step2);

    // Holds everything about the pairing at hand, so one setVisible() in render() covers the
    // names, the codes and the waiting note.
    security_ = new QWidget;
    auto* securityColumn = new QVBoxLayout(security_);
    securityColumn->setContentsMargins(0, 0, 0, 0);
    securityColumn->setSpacing(8);
    securityColumn->addWidget(divider());
    // Adds one caption and value line and stores the new value label in the member passed by
    // reference. The caption's minimum of 110 lets the two values start at the same column.
    auto labelled = [&](const QString& title, QLabel*& value, const QFont& font) {
        auto* line = new QHBoxLayout;
        auto* caption = workspaceText(title, 12, QFont::Normal, Palette::secondary);
        caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        caption->setMinimumWidth(110);
        value = workspaceText({}, 13, QFont::Medium, Palette::ink, Selectable::Yes);
        value->setFont(font);
        line->addWidget(caption);
        line->addWidget(value, 1);
        securityColumn->addLayout(line);
    };
    labelled(QStringLiteral("Proxy"), proxyName_, Theme::get().font(13, QFont::Medium));
    proxyName_->setObjectName(QStringLiteral("proxyName"));
    labelled(QStringLiteral("Security Code"), code_, Theme::get().mono(13, QFont::DemiBold));
    code_->setObjectName(QStringLiteral("securityCode"));
    securityNote_ = workspaceText({}, 12, QFont::Normal, Palette::secondary);
    securityColumn->addWidget(securityNote_);
    compareRequest_ = workspaceText({}, 12, QFont::Normal, Palette::ink);
    securityColumn->addWidget(compareRequest_);
    codesMatch_ = new QPushButton(QStringLiteral("Codes Match"));
    codesMatch_->setObjectName(QStringLiteral("codesMatch"));
    connect(codesMatch_, &QPushButton::clicked, this, &ProxyConnectionView::confirmCodes);
    securityColumn->addWidget(codesMatch_, 0, Qt::AlignLeft);
    // As a child of security_, the waiting note stays hidden without security details, whatever
    // renderControls() decides about it.
    securityColumn->addWidget(buildApprovalWait());
    column->addWidget(security_);

    saved_ = new QWidget;
    auto* savedColumn = new QVBoxLayout(saved_);
    savedColumn->setContentsMargins(0, 0, 0, 0);
    savedColumn->setSpacing(8);
    savedColumn->addWidget(divider());
    savedColumn->addWidget(workspaceText(QStringLiteral("Saved Connections"), 13, QFont::DemiBold));
    // Stays empty until renderSaved() fills it; the heading above it is not part of this layout
    // and survives a rebuild.
    savedButtons_ = new QVBoxLayout;
    savedButtons_->setSpacing(6);
    savedColumn->addLayout(savedButtons_);
    column->addWidget(saved_);

    error_ = new QWidget;
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    auto* errorSymbol = new QLabel;
    setSymbolPixmap(*errorSymbol, "exclamationmark.circle", Palette::danger, 12);
    markDecorative(errorSymbol);
    errorText_ = workspaceText({}, 12, QFont::Normal, Palette::danger, Selectable::Yes);
    errorText_->setObjectName(QStringLiteral("connectionError"));
    errorRow->addWidget(errorSymbol, 0, Qt::AlignTop);
    errorRow->addWidget(errorText_, 1);
    column->addWidget(error_);
    error_->hide();
    return card;
}

QWidget* ProxyConnectionView::buildEntryRow()
{
    // Has to come first: the EntryRow constructor is what sets field_, which the rest of this
    // method uses.
    auto* row = new EntryRow(field_);
    entryRow_ = row;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    auto* link = new QLabel;
    setSymbolPixmap(*link, "link", Palette::secondary, 14);
    markDecorative(link);
    layout->addWidget(link);
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("123 456 789"));
    field_->setFont(Theme::get().mono(14));
    field_->setAccessibleName(QStringLiteral("Connection code or link"));
    field_->setAccessibleDescription(QStringLiteral("Enter the code shown on Proxy, or paste its connection link."));
    field_->setAttribute(Qt::WA_TranslucentBackground);
    connect(field_, &QLineEdit::returnPressed, this, &ProxyConnectionView::join);
    // Typing, pasting and clearing all pass through here, so Join and the clear button follow the
    // text. No text may be set while the card is being built, because renderControls() uses
    // widgets that buildCard() creates after this row.
    connect(field_, &QLineEdit::textChanged, this, [this] { renderControls(); });
    layout->addWidget(field_, 1);
    auto* clear = new QToolButton;
    clear->setAutoRaise(true);
    clear->setToolTip(QStringLiteral("Clear code"));
    clear->setAccessibleName(QStringLiteral("Clear code"));
    setSymbolIcon(*clear, "xmark.circle.fill", Palette::secondary, 14);
    connect(clear, &QToolButton::clicked, this, &ProxyConnectionView::clearInvitation);
    clear_ = clear;
    layout->addWidget(clear);
    paste_ = new QPushButton(QStringLiteral("Paste"));
    connect(paste_, &QPushButton::clicked, this, &ProxyConnectionView::pasteInvitation);
    layout->addWidget(paste_);
    return row;
}

// Built hidden. Check Again starts a whole new round of passes, not a single refresh.
QWidget* ProxyConnectionView::buildApprovalWait()
{
    approvalWait_ = new QWidget;
    approvalWait_->setObjectName(QStringLiteral("approvalWait"));
    auto* row = new QHBoxLayout(approvalWait_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(workspaceText(QString::fromUtf8(approvalNotYet), 12, QFont::Normal, Palette::ink), 1);
    auto* again = new QPushButton(QStringLiteral("Check Again"));
    again->setObjectName(QStringLiteral("checkApprovalAgain"));
    connect(again, &QPushButton::clicked, this, &ProxyConnectionView::restartPoll);
    row->addWidget(again, 0, Qt::AlignTop);
    approvalWait_->hide();
    return approvalWait_;
}

void ProxyConnectionView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Shown by the program rather than restored by the window system: start where the user types.
    if (!event->spontaneous())
        focusNextStep();
}

void ProxyConnectionView::focusNextStep()
{
    // A disabled control takes no focus: a running join gives it once it ends.
    if (connecting_)
        return;
    // isVisibleTo() takes the hidden state of security_ into account but not whether the view
    // itself is on screen. Comparing codes comes before entering one, since it belongs to a
    // request already made.
    if (codesMatch_->isVisibleTo(this))
        codesMatch_->setFocus(Qt::OtherFocusReason);
    else if (field_->isEnabled())
        field_->setFocus(Qt::OtherFocusReason);
}

// Compares the new model with shown_ first, stores it, then updates the widgets. The comparisons
// have to stay above the assignment, or they would set the model against itself and find no
// change.
void ProxyConnectionView::render(const ProxyConnectionViewModel& model)
{
    // An unset pollKey_ counts as a change, so the first render always starts a poll.
    const bool keyChanged = !pollKey_ || *pollKey_ != model.upstreamStatus;
    const auto compareRequest = [](const ProxyConnectionViewModel& shown) {
        return shown.security ? shown.security->compareRequest : std::string();
    };
    // True only when a request to compare codes appears or its text changes. Going from "" to a
    // text moves the focus, while the same text again does not, so later mirror updates leave the
    // user's focus alone.
    const bool codesToCompare = !compareRequest(model).empty() && compareRequest(model) != compareRequest(shown_);
    // rendered_ covers the first call: shown_ starts out empty, so a first model without saved
    // connections would look unchanged and the empty section would never be hidden.
    const bool savedChanged = !rendered_ || shown_.savedConnections != model.savedConnections;
    shown_ = model;
    rendered_ = true;
    statusTitle_->setText(QString::fromStdString(model.statusTitle));
    const AdaptiveColor& tint = model.connected ? Palette::success : Palette::secondary;
    setInk(*statusTitle_, tint);
    setSymbolPixmap(*statusIcon_, model.connected ? "checkmark.circle.fill" : "circle.dashed", tint, 12);
    security_->setVisible(model.security.has_value());
    // Without security details the labels keep their old text, which does not show because the
    // section around them is hidden.
    if (model.security) {
        proxyName_->setText(shownName(model.security->proxyName));
        code_->setText(QString::fromStdString(model.security->code));
        securityNote_->setText(QString::fromStdString(model.security->note));
        compareRequest_->setText(QString::fromStdString(model.security->compareRequest));
        compareRequest_->setVisible(!model.security->compareRequest.empty());
        codesMatch_->setVisible(!model.security->compareRequest.empty());
    }
    // Rebuilding destroys the buttons and any focus on them, so it is left out while the list is
    // the same.
    if (savedChanged)
        renderSaved();
    renderControls();
    // Runs after the visibility and the enabled states are up to date, because a hidden or
    // disabled button would not take the focus.
    if (codesToCompare)
        focusNextStep();
    // The poll restarts on a new status, not on each render. Its own refreshes can lead to
    // renders, and restarting on those would set the count back to 0 before it could reach the
    // last pass.
    if (keyChanged) {
        pollKey_ = model.upstreamStatus;
        restartPoll();
    }
}

// Replaces all saved connection buttons with ones for the current list.
void ProxyConnectionView::renderSaved()
{
    // A layout item does not own its widget, so the button and the item are deleted separately.
    // takeAt() returns null once the layout is empty, which ends the loop.
    while (auto* item = savedButtons_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& saved : shown_.savedConnections) {
        auto* button = new QPushButton(plainActionText(visibleName(saved.title)));
        // The pairing is copied into the handler, since shown_ is replaced by the next render.
        connect(button, &QPushButton::clicked, this, [this, pairing = saved.pairing] { useSavedConnection(pairing); });
        savedButtons_->addWidget(button, 0, Qt::AlignLeft);
    }
    saved_->setVisible(!shown_.savedConnections.empty());
    // New buttons start out enabled; this disables them if a join is running.
    renderControls();
}

// Derives what can be used and seen from the flags, the entered text and shown_. It changes none
// of these, so it can be called as often as needed.
void ProxyConnectionView::renderControls()
{
    const std::string invitation = field_->text().toStdString();
    refresh_->setEnabled(!connecting_);
    entryRow_->setEnabled(!connecting_);
    paste_->setEnabled(!connecting_);
    clear_->setVisible(!invitation.empty());
    // Asks the view model, which weighs both the text and a running join.
    join_->setEnabled(ProxyConnectionViewModel::canJoin(invitation, connecting_));
    showBusyLabel(*join_, connecting_, QStringLiteral("Connecting\u2026"));
    if (!connecting_) {
        // The arrow stands beside the title; assistive technology reads the title alone.
        join_->setText(QStringLiteral("Join Proxy  \u2192"));
        join_->setAccessibleName(QStringLiteral("Join Proxy"));
    }
    // Blocked by its own confirmation and by a join, whereas the entry controls above are blocked
    // by a join alone.
    codesMatch_->setEnabled(!confirming_ && !connecting_);
    // Offers another check only when the passes ran out while the request is still pending. A
    // status that changed or a connection that came up hides it even with pollEnded_ still set.
    approvalWait_->setVisible(pollEnded_ && shown_.upstreamStatus == AmbrelClient::PairingStatus::Pending
        && !shown_.connected);
    for (int index = 0; index < savedButtons_->count(); ++index)
        if (auto* button = savedButtons_->itemAt(index)->widget())
            button->setEnabled(!connecting_);
    error_->setVisible(connectionError_.has_value());
    if (connectionError_)
        errorText_->setText(shownLines(*connectionError_));
}

// Takes an error or, with an empty value, clears the old one. Callers lower their running flag
// first, so this one redraw covers both changes.
void ProxyConnectionView::takeError(std::optional<std::string> error)
{
    connectionError_ = std::move(error);
    renderControls();
}

void ProxyConnectionView::join()
{
    // Return in the field calls this as well as the button, so the button's disabled state alone
    // would not stop a second join.
    if (connecting_)
        return;
    // Reduces the entry to what can be joined with; an empty result means there is nothing to
    // send, and the field is left as it was.
    const std::string text = ProxyConnectionViewModel::invitationToJoin(field_->text().toStdString());
    if (text.empty())
        return;
    // The text has been copied by now. It is not put back if the join fails, so another try needs
    // the code entered again.
    field_->clear();
    connectionError_.reset();
    // Set before the action starts, so that a second call already meets the check at the top.
    connecting_ = true;
    renderControls();
    // The model's last error, cleared first so that an older one is not taken for this join's, is
    // read on its strand right after it.
    context_.actions.run<std::optional<std::string>>(
        "join proxy", this,
        [text](App::AppModel& model) -> asio::awaitable<std::optional<std::string>> {
            model.clearLastError();
            co_await model.joinProxy(text);
            co_return model.lastError().get();
        },
        [this](ErrorResult result) {
            // The order matters: takeError() redraws with the flag lowered and enables the field
            // again, and only then can focusNextStep() hand it the focus.
            connecting_ = false;
            // A run that returned a value reports the model's last error; one that did not reports
            // the error of the run itself. If both are empty, the old message goes away.
            takeError(result.value ? *result.value : result.error);
            focusNextStep();
        });
}

void ProxyConnectionView::pasteInvitation()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Without text on the clipboard the field keeps its content. Otherwise the text is reduced the
    // same way join() does it and replaces the whole entry, so a pasted link shows as what will be
    // sent.
    if (data && data->hasText())
        field_->setText(QString::fromStdString(
            ProxyConnectionViewModel::invitationToJoin(data->text().toStdString())));
    field_->setFocus(Qt::OtherFocusReason);
}

void ProxyConnectionView::clearInvitation()
{
    field_->clear();
    field_->setFocus(Qt::OtherFocusReason);
}

// Clears the shown error and takes no result, so a failure here puts no message on the card; any
// change in state comes through the mirror. The three steps are awaited in turn, so the pairings
// are read after the reconnect has finished.
void ProxyConnectionView::refresh()
{
    takeError(std::nullopt);
    context_.actions.run<void>("refresh proxy connection", nullptr, [](App::AppModel& model) -> asio::awaitable<void> {
        co_await model.reconnect();
        co_await model.refreshPairings();
        co_await model.routing().refreshProxyStatus(false);
    });
}

// Clears the model's error before switching for the same reason as join(). It sets no running
// flag, so the other controls stay usable meanwhile.
void ProxyConnectionView::useSavedConnection(const AmbrelClient::Pairing& pairing)
{
    context_.actions.run<std::optional<std::string>>(
        "use saved proxy", this,
        [pairing](App::AppModel& model) -> asio::awaitable<std::optional<std::string>> {
            model.clearLastError();
            co_await model.routing().useSavedProxy(pairing);
            co_return model.lastError().get();
        },
        [this](ErrorResult result) { takeError(result.value ? *result.value : result.error); });
}

void ProxyConnectionView::confirmCodes()
{
    // Nothing can be confirmed without security details, and a confirmation under way is not
    // started twice.
    if (!shown_.security || confirming_)
        return;
    confirming_ = true;
    renderControls();
    context_.actions.run<std::optional<std::string>>(
        "confirm proxy code", this,
        [id = shown_.security->pairingId, code = shown_.security->code](
            App::AppModel& model) -> asio::awaitable<std::optional<std::string>> {
            model.clearLastError();
            co_await model.routing().confirmProxySecurityCode(id, code);
            co_return model.lastError().get();
        },
        [this](ErrorResult result) {
            // Lowered whatever the outcome, so the user can try again after an error.
            confirming_ = false;
            takeError(result.value ? *result.value : result.error);
        });
}

// Called for a new upstream status and by Check Again. Raising the generation makes a pass still
// waiting in a timer or for a refresh stop at its next check, so two polls do not run on side by
// side. The first pass starts at once.
void ProxyConnectionView::restartPoll()
{
    ++pollGeneration_;
    pollEnded_ = false;
    renderControls();
    pollPass(pollGeneration_, 0);
}

// One pass of the approval poll: ends with a newer key, the Proxy's host record, or after the
// last pass; otherwise refreshes the pairings, then pauses.
void ProxyConnectionView::pollPass(int generation, int pass)
{
    // Tested before anything else, so a retired poll cannot set pollEnded_ for the one that
    // replaced it.
    if (generation != pollGeneration_)
        return;
    // Passes count from 0: with pollPasses at 3, passes 0, 1 and 2 refresh and pass 3 only ends
    // the poll.
    if (pass >= pollPasses) {
        pollEnded_ = true;
        renderControls();
        return;
    }
    const ModelState& state = context_.mirror.state();
    // Stops without setting pollEnded_, because there is nothing left to wait for and Check Again
    // would be out of place. Only restartPoll() starts the passes again.
    if (!state.upstreamProxyPairing || state.remoteHost)
        return;
    context_.actions.run<void>(
        "poll pairings", this,
        [](App::AppModel& model) -> asio::awaitable<void> { co_await model.refreshPairings(); },
        [this, generation, pass](ActionResult<void>) {
            // The pause starts when the refresh has finished, so a slow one delays the next pass
            // instead of overlapping it. The result is ignored, which means a failed refresh uses
            // up a pass too. With `this` as the timer's context, the call is dropped if the view
            // is destroyed during the pause.
            QTimer::singleShot(pollInterval_, this, [this, generation, pass] { pollPass(generation, pass + 1); });
        });
}

} // namespace Ambrel::UI
