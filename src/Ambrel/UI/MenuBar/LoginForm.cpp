/*
 * Builds the sign-in and sign-up form once, then keeps it in step with one state object. Typing,
 * button clicks, finished actions and the cooldown's ticks lead to refresh(), which makes a view
 * model from the state, the last error and the current time; render() copies it into the widgets
 * when it differs from the one shown. Service calls run through the context's actions: a flag is
 * set before the call and cleared in its callback, while error texts arrive separately through the
 * mirror. Signing in with Apple has two phases, first waiting for Apple and then busy with the
 * service.
 */
#include "Ambrel/UI/MenuBar/LoginForm.hpp"

#include "Ambrel/App/AppleAccountSignIn.hpp"
#include "Ambrel/App/SignIn/WebAuthenticator.hpp"
#include "Ambrel/UI/Kit/HeightForWidth.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"
#include "Ambrel/UI/MenuBar/TextButton.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"
#include "Platform/BrowserOpener.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// Counted from the answer to a successful request, not from the click.
constexpr double codeCooldownSeconds = 60;
constexpr qreal disabledPrimaryOpacity = 0.45;

// The measures that differ between the two layouts, so the building code can read one set of
// numbers without asking for the layout each time.
struct Sizes {
    int spacing;
    int buttonHeight;
    qreal radius;
    qreal buttonPoints;
    int appleSymbol;
};

Sizes sizesFor(LoginFormLayout layout)
{
    if (layout == LoginFormLayout::Compact)
        return {10, 32, 8, 13.5, 14};
    return {14, 42, 10, 15, 16};
}

// The filled button of the form: black on white or white on black, or the accent.
class FormButton : public QPushButton {
public:
    enum class Look { Apple, Primary };

    FormButton(const QString& text, Look look, const Sizes& sizes, QWidget* parent = nullptr)
        : QPushButton(text, parent)
        , look_(look)
        , sizes_(sizes)
    {
        setFont(Theme::get().font(sizes.buttonPoints, QFont::DemiBold));
        setFixedHeight(sizes.buttonHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        // The colours are looked up on each paint, so a change of appearance needs just a repaint.
        connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
        // A step of 30 degrees every 80 ms makes 12 steps a turn, so one turn takes 960 ms.
        spin_.setInterval(80);
        connect(&spin_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

    // The primary button shows a spinner in place of its title while a sign-in runs.
    void setBusy(bool busy)
    {
        // render() passes the flag on with each changed model. Without this check, a repeated true
        // would restart the timer and delay the next step.
        if (busy == busy_)
            return;
        busy_ = busy;
        // With reduced motion the arc is still drawn in place of the title, but stands still.
        if (busy && !Theme::get().reduceMotion())
            spin_.start();
        else
            spin_.stop();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& theme = Theme::get();
        const bool dark = theme.appearance() == Appearance::Dark;
        QColor fill = theme.color(Palette::accent);
        QColor ink = Qt::white;
        if (look_ == Look::Apple) {
            // The Apple button takes the opposite of the appearance, white on dark and black on
            // light, so it stands out from the form in both.
            fill = dark ? Qt::white : Qt::black;
            ink = dark ? Qt::black : Qt::white;
        }
        // Being disabled wins over being pressed. The opacity applies to everything painted after
        // it, so the title, the symbol and the spinner fade with the fill.
        if (!isEnabled())
            painter.setOpacity(look_ == Look::Primary ? disabledPrimaryOpacity : 0.5);
        else if (isDown())
            painter.setOpacity(0.8);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), sizes_.radius, sizes_.radius);
        painter.fillPath(shape, fill);
        if (hasFocus()) {
            // The ring lies on the fill, so the primary button, itself filled with the accent,
            // needs a translucent white one; an accent ring would not show there.
            painter.setPen(QPen(look_ == Look::Apple ? theme.color(Palette::accent) : QColor(255, 255, 255, 170), 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), sizes_.radius - 2, sizes_.radius - 2);
        }
        if (busy_) {
            paintSpinner(painter, ink);
            return;
        }
        paintTitle(painter, ink);
    }

private:
    // Centres the symbol and the title as one group. With a title 150 wide, a symbol of 16 and the
    // gap of 7, the group is 173; in a button 400 wide it starts at 113 and the title at 113 + 16
    // + 7 = 136.
    void paintTitle(QPainter& painter, const QColor& ink)
    {
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        const bool withSymbol = look_ == Look::Apple;
        const int symbolGap = 7;
        const int contentWidth = textWidth + (withSymbol ? sizes_.appleSymbol + symbolGap : 0);
        int x = (width() - contentWidth) / 2;
        if (withSymbol) {
            const QPixmap symbol = Theme::get().symbol("apple.logo", ink, sizes_.appleSymbol);
            painter.drawPixmap(QRect(x, (height() - sizes_.appleSymbol) / 2 - 1, sizes_.appleSymbol, sizes_.appleSymbol),
                symbol);
            x += sizes_.appleSymbol + symbolGap;
        }
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            text());
    }

    void paintSpinner(QPainter& painter, const QColor& ink)
    {
        const qreal side = 14;
        const QRectF box(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side);
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise. The negative start therefore
        // turns the arc clockwise as the angle grows: 30 degrees gives -480. The length stays at
        // three quarters of a circle.
        painter.drawArc(box, -angle_ * 16, 270 * 16);
    }

    Look look_;
    Sizes sizes_;
    bool busy_ = false;
    int angle_ = 0;
    QTimer spin_;
};

// A 1 px rule in the border colour.
class Rule : public QWidget {
public:
    Rule()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        markDecorative(this);
        connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::get().color(Palette::border)); }
};

// Runs the Apple sign-in with the shell's browser while the shell lives.
asio::awaitable<bool> signInWithShellBrowser(
    App::AppModel& model, std::weak_ptr<Platform::BrowserOpener> browser, App::PrepareAppleCall prepare)
{
    // The coroutine's body starts only when it is awaited, so until then the request doesn't keep
    // the browser opener alive. From here on the strong reference does, and it moves into the
    // sign-in for as long as that needs it.
    auto opener = browser.lock();
    if (!opener)
        co_return false; // The windows are closing.
    co_return co_await App::signInWithApple(model, std::move(opener), std::move(prepare));
}

} // namespace

LoginForm::LoginForm(UIContext& context, LoginFormLayout layout, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , layout_(layout)
    , cooldownTick_(new QTimer(this))
{
    setObjectName(QStringLiteral("loginForm"));
    // The widgets must exist before the watch and the timer below are set up, because both end in
    // refresh(), which writes to them.
    build();
    keepHeightForWidth(*this);
    cooldownTick_->setInterval(1000);
    // A tick doesn't count anything down; it makes the view model again from the current time. A
    // late or missed tick therefore can't make the cooldown longer.
    connect(cooldownTick_, &QTimer::timeout, this, &LoginForm::refresh);
    context_.mirror.watch({ModelField::LastError}, this, [this](const ModelState& state) {
        lastError_ = state.lastError;
        refresh();
    });
}

// Adds the parts from top to bottom. The parts for signing up are built as well, and render()
// shows or hides them, so changing the mode creates no widgets and loses no typed text.
void LoginForm::build()
{
    const Sizes sizes = sizesFor(layout_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(sizes.spacing);
    // The compact form has no header and so no title label, which is why render() tests for one.
    if (layout_ == LoginFormLayout::Regular) {
        column->addWidget(buildHeader());
        column->addSpacing(8);
    }
    apple_ = new FormButton(QStringLiteral("Continue with Apple"), FormButton::Look::Apple, sizes);
    apple_->setObjectName(QStringLiteral("appleButton"));
    connect(apple_, &QPushButton::clicked, this, &LoginForm::continueWithApple);
    column->addWidget(apple_);
    cancelApple_ = new QPushButton(QStringLiteral("Cancel"));
    cancelApple_->setObjectName(QStringLiteral("cancelAppleButton"));
    cancelApple_->setAccessibleName(QStringLiteral("Cancel"));
    connect(cancelApple_, &QPushButton::clicked, this, &LoginForm::cancelApple);
    column->addWidget(cancelApple_, 0, Qt::AlignRight);
    column->addWidget(buildDivider());
    name_ = new AuthField(QStringLiteral("Name (optional)"), AuthField::Echo::Plain, layout_);
    name_->setObjectName(QStringLiteral("nameField"));
    column->addWidget(name_);
    email_ = new AuthField(QStringLiteral("Email"), AuthField::Echo::Plain, layout_);
    email_->setObjectName(QStringLiteral("emailField"));
    column->addWidget(email_);
    column->addWidget(buildCodeRow());
    password_ = new AuthField(QStringLiteral("Password (at least 8 characters)"), AuthField::Echo::Secure, layout_);
    password_->setObjectName(QStringLiteral("passwordField"));
    column->addWidget(password_);
    column->addWidget(buildErrorLine());
    primary_ = new FormButton(QStringLiteral("Sign In"), FormButton::Look::Primary, sizes);
    primary_->setObjectName(QStringLiteral("primaryButton"));
    connect(primary_, &QPushButton::clicked, this, &LoginForm::submit);
    column->addWidget(primary_);
    if (layout_ == LoginFormLayout::Regular)
        column->addSpacing(2);
    column->addWidget(buildModeRow());
    if (!context_.localServiceNote.empty()) {
        // It names a folder of the home, which may be any text.
        auto* note = new WrapLabel(QString::fromStdString(visibleLines(context_.localServiceNote)));
        note->setObjectName(QStringLiteral("localServiceNote"));
        note->setFont(Theme::get().font(12));
        setInk(*note, Palette::secondary);
        column->addWidget(note);
    }
    // A host that gives more height than the form needs keeps it below the form.
    column->addStretch();
    // Needs all four fields, including the code field that buildCodeRow() makes.
    connectFields();
    // The order is given in full so that Tab follows the form from top to bottom. It names the
    // inner line edits, as they take the focus, and can be set only when all the widgets exist.
    // Each call links two neighbours, so the nine widgets take eight calls.
    QWidget* order[] = {apple_, cancelApple_, name_->edit(), email_->edit(), code_->edit(), codeButton_,
        password_->edit(), primary_, modeButton_};
    for (std::size_t index = 1; index < std::size(order); ++index)
        setTabOrder(order[index - 1], order[index]);
}

QWidget* LoginForm::buildHeader()
{
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    title_ = plainLabel(QStringLiteral("Sign In"), 26, QFont::Bold);
    title_->setObjectName(QStringLiteral("formTitle"));
    column->addWidget(title_);
    auto* line = new WrapLabel(QStringLiteral("Pair your iPhone by invitation, even with a different account."));
    line->setFont(Theme::get().font(14));
    setInk(*line, Palette::secondary);
    column->addWidget(line);
    return header;
}

QWidget* LoginForm::buildDivider()
{
    auto* divider = new QWidget;
    auto* row = new QHBoxLayout(divider);
    const int around = layout_ == LoginFormLayout::Compact ? 0 : 4;
    row->setContentsMargins(0, around, 0, around);
    row->setSpacing(10);
    row->addWidget(new Rule, 1, Qt::AlignVCenter);
    auto* text = plainLabel(QStringLiteral("or use email"), 12);
    setInk(*text, Palette::secondary);
    // The text keeps its own width, and the two rules share the rest equally through their stretch
    // of 1.
    text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(text);
    row->addWidget(new Rule, 1, Qt::AlignVCenter);
    return divider;
}

QWidget* LoginForm::buildCodeRow()
{
    // Kept as a member so that render() can hide the field and its button together, leaving no gap
    // in the column.
    codeRow_ = new QWidget;
    auto* row = new QHBoxLayout(codeRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    code_ = new AuthField(QStringLiteral("Email code"), AuthField::Echo::Plain, layout_);
    code_->setObjectName(QStringLiteral("codeField"));
    row->addWidget(code_, 1);
    codeButton_ = new QPushButton(QStringLiteral("Get Code"));
    codeButton_->setObjectName(QStringLiteral("codeButton"));
    // Raises the button to the 42 of the form's other buttons in this layout; in the compact one
    // it keeps its natural height.
    if (layout_ == LoginFormLayout::Regular)
        codeButton_->setMinimumHeight(sizesFor(layout_).buttonHeight);
    connect(codeButton_, &QPushButton::clicked, this, &LoginForm::requestCode);
    row->addWidget(codeButton_);
    return codeRow_;
}

QWidget* LoginForm::buildErrorLine()
{
    // The symbol and the text share one widget, so a single call shows or hides both.
    errorLine_ = new QWidget;
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    auto* row = new QHBoxLayout(errorLine_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, "exclamationmark.circle.fill", Palette::danger, 14);
    markDecorative(symbol);
    row->addWidget(symbol, 0, Qt::AlignTop);
    errorText_ = new WrapLabel;
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setFont(Theme::get().font(12.5));
    setInk(*errorText_, Palette::danger);
    row->addWidget(errorText_, 1);
    return errorLine_;
}

QWidget* LoginForm::buildModeRow()
{
    auto* modeRow = new QWidget;
    auto* row = new QHBoxLayout(modeRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    modePrompt_ = plainLabel(QStringLiteral("No account?"), 13);
    setInk(*modePrompt_, Palette::secondary);
    modeButton_ = new TextButton(QStringLiteral("Sign Up"), Palette::accent, 13);
    modeButton_->setObjectName(QStringLiteral("modeButton"));
    connect(modeButton_, &QPushButton::clicked, this, &LoginForm::toggleMode);
    // With a stretch on both sides the prompt and the link are centred. The compact form has just
    // the one at the end, so they start at the left.
    if (layout_ == LoginFormLayout::Regular)
        row->addStretch();
    row->addWidget(modePrompt_);
    row->addWidget(modeButton_);
    row->addStretch();
    return modeRow;
}

void LoginForm::connectFields()
{
    // Ties a field to its member of the state through a pointer to member, so one lambda serves
    // all four. The inner lambda copies that pointer, since it outlives this function.
    const auto follow = [this](AuthField* field, std::string LoginFormState::*member) {
        connect(field, &AuthField::textChanged, this, [this, member](const QString& text) {
            state_.*member = text.toStdString();
            refresh();
        });
        // Return anywhere in the form sends it, as a window's default button would.
        connect(field, &AuthField::returnPressed, this, &LoginForm::submit);
    };
    follow(name_, &LoginFormState::name);
    follow(email_, &LoginFormState::email);
    follow(code_, &LoginFormState::code);
    follow(password_, &LoginFormState::password);
}

void LoginForm::refresh()
{
    // Reads the state and the time afresh, so a caller changes state_ first and then calls this. A
    // change without the call would not show until the next refresh.
    render(LoginFormViewModel::make(state_, lastError_, context_.now()));
}

void LoginForm::render(const LoginFormViewModel& model)
{
    // Skips the work when nothing visible has changed, as with many ticks or keystrokes. It relies
    // on render() being the one to set these properties: a text changed elsewhere would stay until
    // the model differs.
    if (shown_ == model)
        return;
    if (title_)
        title_->setText(QString::fromStdString(model.title));
    apple_->setText(QString::fromStdString(model.appleTitle));
    apple_->setAccessibleName(apple_->text());
    apple_->setEnabled(model.appleEnabled);
    cancelApple_->setVisible(model.showsCancelApple);
    // The name and the code row belong to signing up. Hiding them leaves their text in the state,
    // so it is there again after switching back.
    name_->setVisible(model.registering);
    codeRow_->setVisible(model.registering);
    codeButton_->setText(QString::fromStdString(model.codeButtonTitle));
    codeButton_->setEnabled(model.codeButtonEnabled);
    // Starting a running timer begins a new interval of one second. Leaving the sign-up mode stops
    // the ticks but not the cooldown, whose end stays in the state; on return the timer starts
    // again for whatever is left.
    if (model.registering && model.codeCooldownRuns)
        cooldownTick_->start();
    else
        cooldownTick_->stop();
    errorLine_->setVisible(model.error.has_value());
    errorText_->setText(QString::fromStdString(model.error.value_or("")));
    primary_->setText(QString::fromStdString(model.primaryTitle));
    primary_->setAccessibleName(primary_->text());
    primary_->setEnabled(model.canSubmit);
    // FormButton is local to the unnamed namespace, so the member has the base type. The cast
    // holds because build() always creates this button as a FormButton.
    static_cast<FormButton*>(primary_)->setBusy(model.busy);
    modePrompt_->setText(QString::fromStdString(model.modePrompt));
    modeButton_->setText(QString::fromStdString(model.modeButtonTitle));
    // The new title may have another width, so the row is told to measure the link again.
    modeButton_->updateGeometry();
    shown_ = model;
}

// Runs for the button and for Return in a field. Return doesn't pass through the button's enabled
// state, so submission() decides here whether the state can be sent; when it gives nothing, the
// form stays as it is.
void LoginForm::submit()
{
    const auto sent = submission(state_);
    if (!sent)
        return;
    state_.busy = true;
    refresh();
    // The call is made from the state now, so typing while it runs doesn't alter what is sent. The
    // callback ignores the result: busy ends on success and failure alike, and the error text
    // comes through the watch.
    context_.actions.run<void>(
        "signIn", this, [call = sent->serviceCall()](App::AppModel& model) { return model.signIn(call); },
        [this](ActionResult<void>) {
            state_.busy = false;
            refresh();
        });
}

void LoginForm::focusEmail()
{
    email_->edit()->setFocus(Qt::OtherFocusReason);
}

void LoginForm::requestCode()
{
    // The code comes next; the button goes disabled and would hand the focus on to Password.
    code_->edit()->setFocus(Qt::OtherFocusReason);
    // Set before the request goes out, so the form already shows the sending while the answer is
    // pending.
    state_.sendingCode = true;
    refresh();
    context_.actions.run<bool>(
        "sendEmailCode", this, [email = state_.email](App::AppModel& model) { return model.sendEmailCode(email); },
        [this](ActionResult<bool> result) {
            // A failed request and an answer of false both leave the cooldown as it was. With an
            // answer at second 1000, the cooldown ends at 1060. It is set before the sending flag
            // is cleared, so the single refresh below shows both changes together.
            if (result.value.value_or(false))
                state_.codeCooldownEnd = Foundation::Date{context_.now().secondsSince1970 + codeCooldownSeconds};
            state_.sendingCode = false;
            refresh();
        });
}

void LoginForm::continueWithApple()
{
    // Returns before any flag is set, so the small form doesn't appear to be waiting for a sign-in
    // that it never started.
    if (layout_ == LoginFormLayout::Compact) {
        // The menu's small form hands over to the main window's.
        context_.windows.show();
        return;
    }
    state_.waitingForApple = true;
    refresh();
    // Once Apple has answered the form is busy until the service has.
    auto prepare = [gate = context_.mirror.gate(), form = QPointer<LoginForm>(this)](App::AppModel::ServiceCall call) {
        // The form may be gone by the time Apple answers. The gate is captured on its own, so
        // posting doesn't touch the form, and the guarded pointer is tested inside the posted
        // function, where it is null if the form has been deleted. The call itself is passed on
        // unchanged.
        gate->post([form] {
            if (form)
                form->appleAuthorized();
        });
        return call;
    };
    context_.actions.run<bool>(
        "signInWithApple", this,
        [browser = context_.browser.weak_from_this(), prepare](App::AppModel& model) {
            return signInWithShellBrowser(model, browser, prepare);
        },
        [this](ActionResult<bool>) {
            // The flow can end in either phase, cancelled while waiting for Apple or finished
            // after the service answered, so both flags are cleared whatever the result.
            state_.waitingForApple = false;
            state_.busy = false;
            refresh();
        });
}

// Moves from the first phase to the second. Both flags change before the one refresh, so the form
// shows no state in between, neither idle nor in both phases.
void LoginForm::appleAuthorized()
{
    state_.waitingForApple = false;
    state_.busy = true;
    refresh();
}

// Changes no flag itself. The form leaves its waiting state when the running sign-in ends and its
// callback in continueWithApple() is called.
void LoginForm::cancelApple()
{
    // The flow then ends as cancelled, which shows no error.
    context_.actions.post("cancelAppleSignIn", [](App::AppModel&) { App::SignIn::WebAuthenticator::cancel(); });
}

void LoginForm::toggleMode()
{
    state_.registering = !state_.registering;
    // Comes before the focus is set, because the name field is hidden until render() shows it, and
    // a hidden field can't take the focus at once.
    refresh();
    // The form's first field, rather than the link that now reads the other way.
    (state_.registering ? name_ : email_)->edit()->setFocus(Qt::OtherFocusReason);
    // An error from the other mode would no longer fit. It is cleared in the model, since
    // lastError_ is just a copy, and the line disappears once the watch reports the change.
    context_.actions.post("clearLastError", [](App::AppModel& model) { model.clearLastError(); });
}

} // namespace Ambrel::UI
