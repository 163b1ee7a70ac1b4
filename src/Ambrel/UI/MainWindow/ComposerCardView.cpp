/*
 * Draws the composer card and keeps its controls in step with two sources: the ComposerState it
 * observes, and the running, busy and can-send flags set on it. Both lead to render(), which makes
 * a model from inputs() and applies it to the editor and the round button; the task template's tag
 * is redrawn apart from that, by renderQuickStart(). The editor's submit and the button's Send
 * both go through send(), which asks a fresh model whether sending is allowed. Resizing decides
 * whether the trailing controls fit on the bar's first line, and the suggestion list is anchored
 * again after each render, resize or move.
 */
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"

#include "Ambrel/UI/Composer/AttachmentChips.hpp"
#include "Ambrel/UI/Composer/ComposerPlusMenu.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/Composer/SuggestionPopup.hpp"
#include "Ambrel/UI/Kit/QuickStartTag.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include <vector>

namespace Ambrel::UI {

namespace {

using Model = ComposerCardViewModel;

constexpr int radius = 23;
constexpr int cardPadding = 6;
// The constructor adds these margins to the padding around the content, and cardRect() takes them
// off the painted shape, so content and frame stay aligned. The shadow is painted in the room they
// leave.
constexpr int topMargin = 8;
constexpr int bottomMargin = 14;
constexpr int barSpacing = 14;
constexpr int buttonSize = 28;

// The round send or stop button: an arrow, a square or a spinner on a filled circle.
class RoundButton : public QAbstractButton {
public:
    RoundButton()
    {
        setObjectName(QStringLiteral("composerAction"));
        // The circle fills the top 28 pixels; the three below it stay empty.
        setFixedSize(buttonSize, buttonSize + 3);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Each tick turns the arc by 30 degrees, so a full turn takes 12 ticks, or 960 ms.
        spin_.setInterval(80);
        QObject::connect(&spin_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
        QObject::connect(&Theme::get(), &Theme::appearanceChanged, this, [this] { update(); });
    }

    void render(const Model& model)
    {
        model_ = model;
        const bool stop = model.button == Model::Button::Stop;
        setAccessibleName(stop ? QStringLiteral("Stop") : QStringLiteral("Send"));
        setToolTip(stop ? QStringLiteral("Stop") : QString());
        setEnabled(model.enabled);
        // With reduced motion the timer stays off, but paintEvent() still draws the arc, standing
        // still.
        const bool spinning = !stop && model.spinner && !Theme::get().reduceMotion();
        // Calling start() on a running timer begins its interval again, so renders in quick
        // succession would hold the arc back.
        if (spinning && !spin_.isActive())
            spin_.start();
        if (!spinning)
            spin_.stop();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(0, 0, buttonSize, buttonSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(model_.fill == Model::Fill::Ink ? Theme::get().color(Palette::ink)
                                                          : Theme::get().color(Palette::secondary, 0.35));
        painter.drawEllipse(circle);
        const QColor face = Theme::get().color(Palette::surface);
        if (model_.button == Model::Button::Send && model_.spinner) {
            painter.setPen(QPen(face, 2, Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(Qt::NoBrush);
            // drawArc() counts in sixteenths of a degree, and counterclockwise when positive,
            // hence the minus sign for a clockwise turn: an angle of 30 gives a start of -480. The
            // span of 270 degrees leaves a quarter open, which makes the turning visible.
            painter.drawArc(circle.adjusted(8, 8, -8, -8), -angle_ * 16, 270 * 16);
        } else {
            const bool stop = model_.button == Model::Button::Stop;
            const int size = stop ? 11 : 13;
            const QPixmap symbol = Theme::get().symbol(stop ? "stop.fill" : "arrow.up", face, size);
            // Centres the symbol in the circle: 8.5 pixels in for the 11-pixel square, 7.5 for the
            // 13-pixel arrow. QPointF keeps the halves.
            painter.drawPixmap(QPointF((buttonSize - size) / 2.0, (buttonSize - size) / 2.0), symbol);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Theme::get().color(Palette::accent), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
    }

private:
    Model model_;
    QTimer spin_;
    int angle_ = 0;
};

} // namespace

ComposerCardView::ComposerCardView(ComposerState& state, UIWorker& worker, Options options, QWidget* accessory, QWidget* trailing,
    QWidget* host)
    : QWidget(nullptr)
    , state_(state)
    , minimumEditorHeight_(options.minimumEditorHeight)
{
    setObjectName(QStringLiteral("composerCard"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(sideMargin + cardPadding, topMargin + cardPadding, sideMargin + cardPadding,
        bottomMargin + cardPadding);
    stack->setSpacing(8);
    stack->addWidget(inputBlock(options, worker));
    stack->addWidget(controlBar(accessory, trailing, worker));

    // Without a host the list floats inside the card itself.
    popup_ = new SuggestionPopup(state_, host ? host : this);
    // Only the fields named here change what the card shows. The observer captures `this`, so the
    // token is kept for the destructor to end it.
    token_ = state_.observe([this](ComposerField field) {
        switch (field) {
        case ComposerField::QuickStart: renderQuickStart(); break;
        case ComposerField::Attachments:
        case ComposerField::IsTextEmpty:
        case ComposerField::EditorHeight: render(); break;
        default: break;
        }
    });
    // The state may already hold a template, text or attachments, so both parts are drawn once
    // from what is there.
    renderQuickStart();
    render();
}

ComposerCardView::~ComposerCardView()
{
    // Ends the observer first, so that no change of state can reach a card that is being torn
    // down.
    state_.forget(token_);
    // The list lives in the host, which outlives the card; it reads the state, which may not.
    delete popup_.data();
}

QWidget* ComposerCardView::inputBlock(const Options& options, UIWorker& worker)
{
    block_ = new QWidget;
    block_->setObjectName(QStringLiteral("composerInput"));
    auto* rows = new QVBoxLayout(block_);
    rows->setContentsMargins(14, 6, 8, 6);
    rows->setSpacing(6);

    quickStartRow_ = new QWidget;
    quickStartRow_->setObjectName(QStringLiteral("composerQuickStart"));
    quickStartLayout_ = new QHBoxLayout(quickStartRow_);
    quickStartLayout_->setContentsMargins(0, 6, 0, 0);
    quickStartLayout_->setSpacing(6);
    auto* remove = new QToolButton;
    removeQuickStart_ = remove;
    remove->setObjectName(QStringLiteral("removeQuickStart"));
    remove->setAutoRaise(true);
    setSymbolIcon(*remove, "xmark", Palette::secondary, 10);
    remove->setToolTip(QStringLiteral("Remove task template"));
    remove->setAccessibleName(QStringLiteral("Remove task template"));
    connect(remove, &QToolButton::clicked, this, &ComposerCardView::removeQuickStart);
    // renderQuickStart() inserts the tag at index 0, in front of this button, and the stretch
    // keeps both at the leading edge.
    quickStartLayout_->addWidget(remove);
    quickStartLayout_->addStretch(1);
    rows->addWidget(quickStartRow_);

    // `onPreview_` is read when a file is opened, not now, so it may be set after the card is
    // built or left empty.
    chips_ = new AttachmentChips(state_, worker, [this](const std::filesystem::path& file) {
        if (onPreview_)
            onPreview_(file);
    });
    rows->addWidget(chips_);

    editor_ = new ComposerTextView(&state_);
    editor_->setObjectName(QStringLiteral("composerEditor"));
    editor_->setPlaceholderText(options.placeholder);
    editor_->setAccessibleName(options.placeholder);
    editor_->setOnSubmit([this] { send(); });
    editor_->setOnPreview([this](const std::filesystem::path& file) {
        if (onPreview_)
            onPreview_(file);
    });
    rows->addWidget(editor_);
    return block_;
}

QWidget* ComposerCardView::controlBar(QWidget* accessory, QWidget* trailing, UIWorker& worker)
{
    // An empty widget stands in for a missing slot, so arrangeBar() and chainFocus() need no null
    // checks.
    accessory_ = accessory ? accessory : new QWidget;
    trailing_ = trailing ? trailing : new QWidget;
    bar_ = new QWidget;
    bar_->setObjectName(QStringLiteral("composerBar"));
    bar_->setFont(Theme::get().font(13));
    // Child widgets inherit these colours from the bar's palette. A palette holds plain colours,
    // so it is filled again whenever the appearance changes.
    auto tint = [this] {
        QPalette palette = bar_->palette();
        palette.setColor(QPalette::WindowText, Theme::get().color(Palette::secondary));
        palette.setColor(QPalette::ButtonText, Theme::get().color(Palette::secondary));
        bar_->setPalette(palette);
    };
    tint();
    connect(&Theme::get(), &Theme::appearanceChanged, bar_, tint);
    auto* lines = new QVBoxLayout(bar_);
    lines->setContentsMargins(14, 0, 14, 12);
    lines->setSpacing(12);
    firstLine_ = new QHBoxLayout;
    firstLine_->setSpacing(barSpacing);
    plus_ = new ComposerPlusMenu(state_, worker);
    // The positions on this line matter: plus 0, accessory 1, stretch 2, trailing 3, button 4.
    // arrangeBar() puts the trailing controls back at index 3.
    firstLine_->addWidget(plus_);
    firstLine_->addWidget(accessory_);
    firstLine_->addStretch(1);
    firstLine_->addWidget(trailing_);
    auto* button = new RoundButton;
    connect(button, &QAbstractButton::clicked, this, [this] {
        // Goes by the model last rendered, so a click does what the button shows.
        if (shown_.button == Model::Button::Stop) {
            // The button goes disabled while stopping; the keyboard stays in the composer.
            editor_->setFocus(Qt::OtherFocusReason);
            if (onStop_ && shown_.enabled)
                onStop_();
            return;
        }
        send();
    });
    actionButton_ = button;
    firstLine_->addWidget(button, 0, Qt::AlignTop);
    lines->addLayout(firstLine_);
    secondLine_ = new QWidget;
    auto* second = new QHBoxLayout(secondLine_);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(12);
    // The stretch comes first, so trailing controls added later sit at the right.
    second->addStretch(1);
    secondLine_->hide();
    lines->addWidget(secondLine_);
    return bar_;
}

void ComposerCardView::setRunning(bool running)
{
    running_ = running;
    render();
}

void ComposerCardView::setBusy(bool busy)
{
    busy_ = busy;
    render();
}

void ComposerCardView::setCanSend(bool canSend)
{
    canSend_ = canSend;
    render();
}

ComposerCardViewModel::Inputs ComposerCardView::inputs() const
{
    // The values follow the order of the fields in Inputs. An attachment counts as content even
    // when the text is blank.
    return {running_, busy_, canSend_, !state_.isTextBlank() || !state_.attachments().empty(), state_.editorHeight(),
        minimumEditorHeight_};
}

void ComposerCardView::send()
{
    // Asks a fresh model instead of `shown_`, so the answer fits the state of this moment even if
    // no render has followed its last change.
    if (Model::make(inputs()).returnSends && onSend_)
        onSend_();
}

void ComposerCardView::render()
{
    const auto model = Model::make(inputs());
    chips_->setVisible(!state_.attachments().empty());
    editor_->setFixedHeight(int(model.editorHeight));
    // The cast holds because controlBar() stores nothing but a RoundButton in `actionButton_`.
    static_cast<RoundButton*>(actionButton_)->render(model);
    shown_ = model;
    // The editor's height or the chips may just have changed the block that the list is anchored
    // to.
    placePopup();
}

void ComposerCardView::renderQuickStart()
{
    delete quickStartTag_;
    // Without a new template the function returns early, and the next call would otherwise delete
    // the old tag a second time. Deleting the widget also takes it out of its layout.
    quickStartTag_ = nullptr;
    const auto& chosen = state_.quickStart();
    quickStartRow_->setVisible(chosen.has_value());
    if (!chosen)
        return;
    quickStartTag_ = new QuickStartTag(*chosen, true);
    quickStartLayout_->insertWidget(0, quickStartTag_);
}

void ComposerCardView::removeQuickStart()
{
    if (state_.quickStart())
        state_.setQuickStart(std::nullopt);
    // Without a template the row is hidden, and with it the button that was just clicked, so the
    // focus needs a new place.
    state_.focus();
}

// Links the card's controls in Tab order behind `previous` and returns the last one, from which a
// caller can carry the chain on. With a null `previous` the chain starts at the remove button.
// Controls added to the slots later are not in it until this runs again.
QWidget* ComposerCardView::chainFocus(QWidget* previous)
{
    std::vector<QWidget*> chain{removeQuickStart_, editor_, plus_};
    for (QWidget* slot : {accessory_, trailing_}) {
        // A slot may be a control itself, a container of controls, or both. The TabFocus bit is
        // also part of StrongFocus and WheelFocus, so those pass, while ClickFocus and NoFocus do
        // not.
        if (slot->focusPolicy() & Qt::TabFocus)
            chain.push_back(slot);
        for (QWidget* child : slot->findChildren<QWidget*>())
            if (child->focusPolicy() & Qt::TabFocus)
                chain.push_back(child);
    }
    chain.push_back(actionButton_);
    for (QWidget* next : chain) {
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
    return previous;
}

SuggestionPopup* ComposerCardView::popup() const
{
    return popup_.data();
}

QRect ComposerCardView::cardRect() const
{
    return rect().adjusted(sideMargin, topMargin, -sideMargin, -bottomMargin);
}

void ComposerCardView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the half-pixel inset puts the border on whole
    // pixels.
    const QRectF card = QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A soft shadow below: the card's shape, lower and wider, ever fainter.
    const QColor ink = Theme::get().color(Palette::ink);
    painter.setPen(Qt::NoPen);
    for (int step = 8; step >= 1; --step) {
        QColor shade = ink;
        // The outermost layer (step 8) gets an alpha of about 0.0011 and the innermost (step 1)
        // 0.00875. The layers overlap, so the shade builds up towards the card, which is then
        // painted over its middle.
        shade.setAlphaF(0.035 * (9 - step) / 8.0 / 4.0);
        painter.setBrush(shade);
        painter.drawRoundedRect(card.translated(0, 8).adjusted(-step, -step, step, step), radius + step, radius + step);
    }
    painter.setBrush(Theme::get().color(Palette::surface));
    painter.setPen(QPen(Theme::get().color(Palette::border), 1));
    painter.drawRoundedRect(card, radius, radius);
}

void ComposerCardView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeBar();
    placePopup();
}

void ComposerCardView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The list may live in the host, where it does not move along with the card.
    placePopup();
}

void ComposerCardView::arrangeBar()
{
    // The width that one line needs, with 28 for the bar's left and right margins and four gaps
    // between its five items. Size hints of 28, 100 and 120 give 28 + 28 + 100 + 8 + 120 + 28 + 56
    // = 368. Hints do not depend on the present arrangement, so a switch does not itself alter the
    // sum.
    const int wide = 28 + plus_->sizeHint().width() + accessory_->sizeHint().width() + 8
        + trailing_->sizeHint().width() + buttonSize + 4 * barSpacing;
    const auto arrangement = Model::arrangement(bar_->width(), wide);
    // The moves below assume that the trailing controls are in the other line's layout, so they
    // run only on a change.
    if (arrangement == arrangement_)
        return;
    arrangement_ = arrangement;
    if (arrangement == Model::Arrangement::Narrow) {
        // removeWidget() neither deletes nor hides the controls; adding them to the other layout
        // gives them their new parent.
        firstLine_->removeWidget(trailing_);
        secondLine_->layout()->addWidget(trailing_);
        secondLine_->show();
        return;
    }
    secondLine_->layout()->removeWidget(trailing_);
    firstLine_->insertWidget(3, trailing_);
    secondLine_->hide();
}

// Called after every render, resize and move, so the first of these after the card has joined its
// host sets the anchor.
void ComposerCardView::placePopup()
{
    // Until the card joins its host the list has nowhere to float.
    if (popup_ && popup_->parentWidget()->isAncestorOf(block_))
        popup_->setAnchor(block_);
}

} // namespace Ambrel::UI
