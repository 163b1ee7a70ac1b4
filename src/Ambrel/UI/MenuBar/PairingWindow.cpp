/*
 * Shows one of four pages, for signing in, answering a request, waiting or offering a code, and
 * keeps the model's pairing offer refreshed while the window is on screen. A watch on the mirror
 * drives it: follow() compares the new state with the ids and devices it remembers and may post
 * commands or close the window, then render() brings the widgets in line with the view model. The
 * request card's signals maintain `allowedIds_`, by which follow() tells an approved request from
 * a denied one. Showing the window sets the starting point for these comparisons, and hiding it
 * stops the refresh.
 */
#include "Ambrel/UI/MenuBar/PairingWindow.hpp"

#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Clipboard.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "Ambrel/UI/MenuBar/PairingRequestCard.hpp"
#include "Ambrel/UI/MenuBar/QRCodeView.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr int windowMargin = 28;
constexpr int columnWidth = 320;
constexpr int qrSide = 220;
constexpr int qrPadding = 14;

QLabel* centredLabel(qreal points, QFont::Weight weight = QFont::Normal)
{
    QLabel* label = plainLabel({}, points, weight);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A fixed-width label is given its whole height, which the window's layout would not ask for.
void setWrappedText(WrapLabel& label, const std::string& text)
{
    label.setText(QString::fromStdString(text));
    // Measured after the text is set, since heightForWidth() answers for the text the label holds
    // at that moment.
    label.setMinimumHeight(label.heightForWidth(columnWidth));
}

WrapLabel* centredText(qreal points, const AdaptiveColor& ink)
{
    auto* label = new WrapLabel;
    label->setFont(Theme::get().font(points));
    label->setAlignment(Qt::AlignHCenter);
    label->setFixedWidth(columnWidth);
    setInk(*label, ink);
    return label;
}

// A page of the body's stack, centred in the window's column.
QWidget* page(QWidget* content)
{
    // The stacked layout stretches its current page over the whole body. The holder takes that
    // size, so the content inside can keep its own width and stay centred.
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    return holder;
}

} // namespace

PairingWindow::PairingWindow(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("pairingWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(windowMargin, windowMargin, windowMargin, windowMargin);
    layout->setSpacing(18);
    // Exactly the window's width; the height follows the content, never less.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    // In a vertical layout a strut sets the least width inside the margins. With 28 on either
    // side, 56 is taken off here so that the whole comes to `windowWidth`, which is also the
    // maximum set below.
    layout->addStrut(windowWidth - 2 * windowMargin);
    setMaximumWidth(windowWidth);

    auto* mark = new AmbrelMark(40);
    layout->addSpacing(8);
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    title_ = centredLabel(20, QFont::DemiBold);
    title_->setObjectName(QStringLiteral("pairingTitle"));
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    subtitle_ = centredText(13.5, Palette::secondary);
    subtitle_->setObjectName(QStringLiteral("pairingSubtitle"));
    layout->addWidget(subtitle_, 0, Qt::AlignHCenter);

    auto* body = new QWidget;
    body_ = new QStackedLayout(body);
    auto* form = new LoginForm(context_, LoginFormLayout::Regular);
    form->setFixedWidth(columnWidth);
    signIn_ = page(form);
    requestPage_ = new QWidget;
    auto* requestLayout = new QVBoxLayout(requestPage_);
    requestLayout->setContentsMargins(0, 0, 0, 0);
    requestLayout->addStretch();
    waiting_ = new QWidget;
    // 220 + 2 * 14 + 8 makes a square of 256. The fixed size keeps the page steady when the
    // spinner gives way to the error and its button.
    waiting_->setFixedSize(qrSide + 2 * qrPadding + 8, qrSide + 2 * qrPadding + 8);
    auto* waitingLayout = new QVBoxLayout(waiting_);
    spinner_ = new QProgressBar;
    // An equal minimum and maximum of 0 makes QProgressBar show a busy indicator instead of a
    // percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(120);
    spinner_->setAccessibleName(QStringLiteral("Waiting for a pairing code"));
    waitingLayout->addStretch();
    waitingLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    // The refresh goes on trying by itself; Try Again asks at once.
    offerError_ = centredText(12.5, Palette::secondary);
    offerError_->setObjectName(QStringLiteral("offerError"));
    // Replaces the 320 that centredText() sets, which would not fit into the 256 of the waiting
    // square.
    offerError_->setFixedWidth(qrSide);
    waitingLayout->addWidget(offerError_, 0, Qt::AlignCenter);
    retryOffer_ = new QPushButton(QStringLiteral("Try Again"));
    retryOffer_->setObjectName(QStringLiteral("retryOffer"));
    connect(retryOffer_, &QPushButton::clicked, this, [this] { startRefresh(); });
    waitingLayout->addWidget(retryOffer_, 0, Qt::AlignCenter);
    waitingLayout->addStretch();
    offerPage_ = buildOffer();
    // The order of these four calls gives the page indices that render() uses: 0 sign-in, 1
    // request, 2 waiting, 3 offer. Adding or moving a page means changing the switch there too.
    body_->addWidget(signIn_);
    body_->addWidget(requestPage_);
    body_->addWidget(page(waiting_));
    body_->addWidget(offerPage_);
    layout->addWidget(body);

    pairedCount_ = centredLabel(12);
    pairedCount_->setObjectName(QStringLiteral("pairedCount"));
    setInk(*pairedCount_, Palette::secondary);
    layout->addWidget(pairedCount_, 0, Qt::AlignHCenter);
    watchNote_ = centredText(11, Palette::secondary);
    watchNote_->setObjectName(QStringLiteral("watchNote"));
    layout->addWidget(watchNote_, 0, Qt::AlignHCenter);

    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, [this] { tick(); });

    // These cover what follow() reads from the state, namely the sign-in, the pending requests and
    // the active pairings, besides what the page displays.
    const ModelFields fields{ModelField::Auth, ModelField::PendingPairingRequests, ModelField::PairingQR,
        ModelField::PairingConnectionCode, ModelField::PairingQRExpiresAt, ModelField::ActivePairings,
        ModelField::Mode, ModelField::PairingOfferError};
    // follow() runs on each callback, even when the view model comes out equal and render()
    // returns early. A change that alters nothing visible still updates the remembered ids this
    // way.
    context_.mirror.watch(fields, this, [this](const ModelState& state) {
        follow(state);
        render(PairingWindowViewModel::make(state));
    });
}

QWidget* PairingWindow::buildOffer()
{
    auto* offer = new QWidget;
    auto* layout = new QVBoxLayout(offer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    // The code, its caption and its copy button share one widget, so that renderOffer() can hide
    // them together when an offer has no code.
    codeBlock_ = new QWidget;
    auto* codeLayout = new QVBoxLayout(codeBlock_);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(18);
    code_ = centredLabel(32);
    code_->setObjectName(QStringLiteral("connectionCode"));
    code_->setFont(Theme::get().mono(32, QFont::DemiBold));
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* caption = centredLabel(11);
    caption->setText(QStringLiteral("Connection code"));
    setInk(*caption, Palette::secondary);
    auto* copyCode = new QPushButton(QStringLiteral("Copy Code"));
    copyCode->setObjectName(QStringLiteral("copyCode"));
    codeLayout->addWidget(code_, 0, Qt::AlignHCenter);
    codeLayout->addWidget(caption, 0, Qt::AlignHCenter);
    codeLayout->addWidget(copyCode, 0, Qt::AlignHCenter);
    layout->addWidget(codeBlock_);

    // Both colours are the same white, so the ground around the QR code does not change with the
    // appearance.
    auto* frame = new CardFrame(18, adaptive({255, 255, 255}, {255, 255, 255}), Palette::border);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(qrPadding, qrPadding, qrPadding, qrPadding);
    qr_ = new QRCodeView;
    qr_->setFixedSize(qrSide, qrSide);
    frameLayout->addWidget(qr_);
    layout->addWidget(frame, 0, Qt::AlignHCenter);

    copyInvitation_ = new QPushButton(QStringLiteral("Copy Connection Invitation"));
    copyInvitation_->setObjectName(QStringLiteral("copyInvitation"));
    layout->addWidget(copyInvitation_, 0, Qt::AlignHCenter);

    countdown_ = centredLabel(12.5);
    countdown_->setObjectName(QStringLiteral("countdown"));
    setInk(*countdown_, Palette::secondary);
    layout->addWidget(countdown_, 0, Qt::AlignHCenter);

    // The code as the model holds it, without the groups' spaces; the link as the QR code has it.
    connect(copyCode, &QPushButton::clicked, this, [this] {
        // `shown_` is read at the click, not when the button is made, so the copy is of the offer
        // now on display. Without an offer or a code the click does nothing.
        if (shown_ && shown_->offer && shown_->offer->code)
            Clipboard::copy(QString::fromStdString(*shown_->offer->code));
    });
    connect(copyInvitation_, &QPushButton::clicked, this, [this] {
        if (shown_ && shown_->offer)
            Clipboard::copy(QString::fromStdString(shown_->offer->link));
    });
    return offer;
}

void PairingWindow::render(const PairingWindowViewModel& model)
{
    // An equal model changes nothing, which spares the layout work below. The countdown does not
    // depend on getting past this point, since the timer calls tick() directly.
    if (shown_ && *shown_ == model)
        return;
    title_->setText(QString::fromStdString(model.title));
    setWrappedText(*subtitle_, model.subtitle);
    switch (model.body) {
    case PairingWindowViewModel::Body::SignIn: body_->setCurrentIndex(0); break;
    case PairingWindowViewModel::Body::Request: body_->setCurrentIndex(1); break;
    case PairingWindowViewModel::Body::Waiting: body_->setCurrentIndex(2); break;
    case PairingWindowViewModel::Body::Offer: body_->setCurrentIndex(3); break;
    }
    // Only the current page counts towards the window's height.
    for (int index = 0; index < body_->count(); ++index)
        body_->widget(index)->setSizePolicy(QSizePolicy::Preferred,
            index == body_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    renderRequest(model.request);
    // An error stands alone: the refresh goes on trying, but nothing moves as if it were sure to.
    spinner_->setVisible(!model.offerError.has_value());
    offerError_->setVisible(model.offerError.has_value());
    retryOffer_->setVisible(model.offerError.has_value());
    if (model.offerError) {
        offerError_->setText(QString::fromStdString(*model.offerError));
        offerError_->setAccessibleName(offerError_->text());
    }
    if (model.offer)
        renderOffer(*model.offer);
    const bool counts = model.offer && model.offer->expiresAt;
    // Starting a running QTimer restarts its interval, so renders in quick succession would keep
    // putting off the next tick. The check leaves a running timer alone.
    if (counts && !ticker_->isActive())
        ticker_->start();
    else if (!counts)
        ticker_->stop();

    pairedCount_->setVisible(model.pairedCount.has_value());
    if (model.pairedCount) {
        pairedCount_->setText(QString::fromStdString(*model.pairedCount));
        pairedCount_->setAccessibleName(pairedCount_->text());
    }
    watchNote_->setVisible(model.watchNote.has_value());
    if (model.watchNote)
        setWrappedText(*watchNote_, *model.watchNote);
    // tick() reads `shown_`, so the model is stored first. Calling it here fills in the countdown
    // at once instead of a second later.
    shown_ = model;
    tick();
    // Take the new page's height now rather than on the next turn of the event loop.
    body_->invalidate();
    // The sizes are settled from the inside out: the body's cached size is dropped, this layout is
    // worked out again, adjustSize() takes the new height, and the enclosing window's layout
    // follows last. Run earlier, the outer layout would use the old height.
    body_->parentWidget()->updateGeometry();
    layout()->activate();
    adjustSize();
    updateGeometry();
    // When this widget is itself the top-level window, window() returns `this` and there is no
    // outer layout to run.
    if (QWidget* frame = window(); frame && frame != this && frame->layout())
        frame->layout()->activate();
}

void PairingWindow::renderRequest(const std::optional<AmbrelClient::Pairing>& request)
{
    // A card belongs to one pairing id. With a card for "a", a new record of "a" updates it in
    // place and keeps the user's choices; a request "b" removes it and gets a fresh card, so
    // choices made for one device do not carry over to another.
    if (card_ && (!request || card_->pairing().id != request->id)) {
        // Deleting the widget also takes it out of the page's layout; the pointer is cleared so
        // that the code below makes a new card.
        delete card_;
        card_ = nullptr;
    }
    if (!request)
        return;
    if (card_) {
        card_->render(*request);
        return;
    }
    card_ = new PairingRequestCard(context_, *request);
    // Only an approval that still stands keeps the window waiting for its device.
    connect(card_, &PairingRequestCard::allowing, this, [this](const std::string& id) { allowedIds_.insert(id); });
    connect(card_, &PairingRequestCard::allowFailed, this, [this](const std::string& id) { allowedIds_.erase(id); });
    // A denial withdraws an earlier Allow. When the request then goes away, follow() counts it as
    // answered and renews the offer.
    connect(card_, &PairingRequestCard::denying, this, [this](const std::string& id) { allowedIds_.erase(id); });
    card_->setFixedWidth(columnWidth);
    // The cast holds because the constructor gives `requestPage_` a QVBoxLayout. Index 0 puts the
    // card above the stretch added there, and the insertion makes the page its parent.
    static_cast<QVBoxLayout*>(requestPage_->layout())->insertWidget(0, card_, 0, Qt::AlignHCenter);
}

void PairingWindow::renderOffer(const PairingWindowViewModel::Offer& offer)
{
    codeBlock_->setVisible(offer.code.has_value());
    if (offer.groupedCode) {
        code_->setText(QString::fromStdString(*offer.groupedCode));
        code_->setAccessibleName(QStringLiteral("Connection code ") + code_->text());
    }
    qr_->setText(QString::fromStdString(offer.link));
    copyInvitation_->setVisible(offer.showsInvitation);
    // Only the visibility is set here; the text comes from tick(), which render() calls once
    // `shown_` is stored.
    countdown_->setVisible(offer.expiresAt.has_value());
}

void PairingWindow::tick()
{
    if (!shown_ || !shown_->offer || !shown_->offer->expiresAt)
        return;
    // The remaining time is worked out from the expiry and the current time on each call, not
    // counted down, so late or missed ticks do not add up to an error.
    countdown_->setText(QString::fromStdString(countdownText(*shown_->offer->expiresAt, context_.now())));
}

// Compares the new state with the last one seen and acts on three events: signing in, a newly
// paired device, and a request that went away without being allowed. Off screen it only keeps
// `signedIn_` up to date.
void PairingWindow::follow(const ModelState& state)
{
    const bool signedIn = std::holds_alternative<App::AppModel::Auth::SignedIn>(state.auth.value);
    const bool turnedSignedIn = signedIn && !signedIn_;
    // Stored before the on-screen check, because showEvent() relies on it to decide whether to
    // start the refresh.
    signedIn_ = signedIn;
    if (!onScreen_)
        return;
    if (turnedSignedIn)
        startRefresh();
    std::set<std::string> pending;
    for (const auto& request : state.pendingPairingRequests)
        pending.insert(request.id);
    // If "a" and "b" were pending, "b" was allowed and both are now gone, "a" sets `answered`. If
    // only "b" had been pending, nothing is set and the window goes on waiting for its device.
    bool answered = false;
    for (const auto& id : pendingIds_)
        if (!pending.contains(id) && !allowedIds_.contains(id))
            answered = true;
    // Replaced only after the loop above, which needs the previous set. A missing request is
    // therefore noticed once, in the first state that lacks it.
    pendingIds_ = std::move(pending);
    // A device is newly paired, the one the user allowed: the window's work is done.
    if (devices_.update(state.activePairings)) {
        // The finished approvals are forgotten, so their ids play no part when the window is used
        // again.
        allowedIds_.clear();
        context_.windows.show();
        if (QWidget* frame = window(); frame && frame != this)
            frame->close();
        // Returning here keeps a request that vanished in this same state from renewing an offer
        // the window no longer needs.
        return;
    }
    // A request was denied or went away unallowed: its offer may be used up, so the next device
    // gets a new one.
    if (answered && signedIn)
        renewOffer();
}

void PairingWindow::renewOffer()
{
    // Both calls go into one posted action, so the stop comes directly before the start and no
    // other posted action can fall between them.
    context_.actions.post("renewPairingOffer", [](App::AppModel& model) {
        model.stopPairingQRRefresh();
        model.startPairingQRRefresh();
    });
}

void PairingWindow::startRefresh()
{
    context_.actions.post("startPairingQRRefresh", [](App::AppModel& model) { model.startPairingQRRefresh(); });
}

void PairingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. Those do not restart anything, and `onScreen_` pairs each start with one stop.
    if (event->spontaneous() || onScreen_)
        return;
    onScreen_ = true;
    // The devices paired before the window came up are not new.
    devices_ = NewDeviceWatch{};
    devices_.update(context_.mirror.state().activePairings);
    // Requests pending now are the starting point. One that went away while the window was hidden
    // is not taken for an answer, since follow() does not touch this set off screen.
    pendingIds_.clear();
    for (const auto& request : context_.mirror.state().pendingPairingRequests)
        pendingIds_.insert(request.id);
    // If nobody is signed in yet, follow() starts the refresh once that changes.
    if (signedIn_)
        startRefresh();
}

void PairingWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising sends a spontaneous hide, so the refresh goes on until the window is really
    // hidden or closed.
    if (event->spontaneous() || !onScreen_)
        return;
    onScreen_ = false;
    // Posted without asking `signedIn_`, since the refresh may have been started before the user
    // signed out.
    context_.actions.post("stopPairingQRRefresh", [](App::AppModel& model) { model.stopPairingQRRefresh(); });
}

} // namespace Ambrel::UI
