/*
 * Builds the account page, which has two forms: a login form while nobody is signed in, and a card
 * with profile, connection, server and Sign Out otherwise. Changes to the mirrored Auth and
 * Connection fields make a view model, and render() compares it with the last one shown. A change
 * of sign-in state replaces the whole content widget; other changes only update the existing
 * labels. Editing opens a sheet, and signing out asks first and then runs an action on the model.
 */
#include "Ambrel/UI/Settings/AccountSettings.hpp"

#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/AvatarView.hpp"
#include "Ambrel/UI/Kit/DesignCard.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "Ambrel/UI/Settings/ProfileEditor.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Settings/AdvancedSettingsViewModel.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int profileAvatarSize = 64;

// A filled circle in an adaptive colour. Decorative.
class AccountConnectionDot final : public QWidget {
public:
    explicit AccountConnectionDot(int size)
    {
        setFixedSize(size, size);
        markDecorative(this);
    }
    void setColor(const AdaptiveColor& color)
    {
        // Keeps the adaptive colour rather than a resolved one, so each paint asks the theme for
        // the shade that fits the current appearance.
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::get().color(color_));
        painter.drawEllipse(rect());
    }

private:
    AdaptiveColor color_ = Palette::secondary;
};

// Text in a colour on a capsule of the same colour at 10 %.
class Capsule final : public QLabel {
public:
    Capsule()
    {
        setTextFormat(Qt::PlainText);
        setFont(Theme::get().font(11.5, QFont::DemiBold));
        // The side margins keep the text clear of the rounded ends.
        setContentsMargins(10, 3, 10, 3);
    }
    void setColor(const AdaptiveColor& color)
    {
        // The colour is needed twice: setInk colours the text, and paintEvent uses the stored copy
        // for the background.
        color_ = color;
        setInk(*this, color);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own, since a
            // widget can have only one active painter at a time. The background goes first so the
            // text lands on top.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath capsule;
            // Half the height makes the ends full semicircles: a label 20 high gets a radius of
            // 10.
            const qreal radius = height() / 2.0;
            capsule.addRoundedRect(QRectF(rect()), radius, radius);
            painter.fillPath(capsule, Theme::get().color(color_, 0.1));
        }
        QLabel::paintEvent(event);
    }

private:
    AdaptiveColor color_ = Palette::secondary;
};

QLabel* symbolLabel(const char* symbol, int size)
{
    auto* label = new QLabel;
    markDecorative(label);
    setSymbolPixmap(*label, symbol, Palette::secondary, size);
    return label;
}

} // namespace

AccountSettings::AccountSettings(UIContext& context, std::function<std::string()> serverAddress, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , serverAddress_(serverAddress ? std::move(serverAddress) : AdvancedSettingsViewModel::addressInUse)
{
    setObjectName(QStringLiteral("accountSettings"));
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(20);
    body_->addWidget(new DesignHeader(
        QStringLiteral("My Account"), QStringLiteral("Manage your account information and connection status.")));
    // With the header at index 0 and this stretch at the end, render() can insert the content at
    // index 1.
    body_->addStretch();
    // The server address is asked for anew at each change of these two fields; a change of address
    // alone does not redraw the page.
    context_.mirror.watch({ModelField::Auth, ModelField::Connection}, this, [this](const ModelState& state) {
        render(AccountSettingsViewModel::make(state.auth, state.connection, serverAddress_()));
    });
}

void AccountSettings::render(const AccountSettingsViewModel& model)
{
    if (shown_ == model)
        return;
    // Rebuilds only on the first render or when the sign-in state flips. While signed out, a
    // connection change therefore leaves the form and what was typed in it alone.
    if (!shown_ || shown_->signedIn != model.signedIn) {
        delete content_;
        avatar_ = nullptr;
        if (model.signedIn) {
            content_ = buildAccount();
        } else {
            // A fresh form each time nobody is signed in.
            content_ = new LoginForm(context_, LoginFormLayout::Regular);
            // A profile sheet still open when the account signs out is dismissed, as there is no
            // longer a profile to edit.
            if (editor_)
                editor_->reject();
        }
        // Under the header, above the stretch.
        body_->insertWidget(1, content_);
        content_->show();
    }
    // Stored before the signed-out return, so the next sign-in is seen as a change and builds the
    // account card.
    shown_ = model;
    // While signed out the label pointers belong to deleted content, and this return keeps them
    // from being used.
    if (!model.signedIn)
        return;
    avatar_->setStyle(model.avatar);
    name_->setText(QString::fromStdString(model.name));
    email_->setText(QString::fromStdString(model.email));
    // The casts hold because buildAccount() stores exactly these types in the two members; both
    // classes are local to this file. Changing either widget there means changing it here.
    static_cast<AccountConnectionDot*>(connectionDot_)->setColor(model.connectionInk);
    auto* capsule = static_cast<Capsule*>(connection_);
    capsule->setText(QString::fromStdString(model.connectionText));
    capsule->setColor(model.connectionInk);
    server_->setText(QString::fromStdString(model.server));
}

// Creates the card with empty labels and a default avatar and stores pointers to them; render()
// fills them in right after. Everything is parented under the returned widget, so deleting that
// removes it all.
QWidget* AccountSettings::buildAccount()
{
    auto* account = new QWidget;
    auto* column = new QVBoxLayout(account);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* card = new DesignCard(18);
    column->addWidget(card);

    auto* profile = new QHBoxLayout;
    profile->setSpacing(14);
    avatar_ = new AvatarView(AvatarStyle{}, profileAvatarSize);
    profile->addWidget(avatar_);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(2);
    name_ = plainLabel({}, 15, QFont::DemiBold);
    name_->setObjectName(QStringLiteral("accountName"));
    email_ = plainLabel({}, 12.5);
    email_->setObjectName(QStringLiteral("accountEmail"));
    email_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setInk(*email_, Palette::secondary);
    identity->addStretch();
    identity->addWidget(name_);
    identity->addWidget(email_);
    identity->addStretch();
    profile->addLayout(identity, 1);
    auto* edit = new QPushButton(QStringLiteral("Edit…"));
    edit->setObjectName(QStringLiteral("accountEdit"));
    edit->setMinimumHeight(32);
    connect(edit, &QPushButton::clicked, this, &AccountSettings::editProfile);
    profile->addWidget(edit, 0, Qt::AlignVCenter);
    card->column()->addLayout(profile);
    card->column()->addWidget(divider());

    auto* connectionRow = new QHBoxLayout;
    connectionRow->setSpacing(8);
    auto* dot = new AccountConnectionDot(8);
    connectionDot_ = dot;
    connectionRow->addWidget(dot);
    connectionRow->addWidget(plainLabel(QStringLiteral("Connection"), 13));
    connectionRow->addStretch();
    auto* capsule = new Capsule;
    capsule->setObjectName(QStringLiteral("accountConnection"));
    connection_ = capsule;
    connectionRow->addWidget(capsule);
    card->column()->addLayout(connectionRow);
    card->column()->addWidget(divider());

    auto* serverRow = new QHBoxLayout;
    serverRow->setSpacing(8);
    serverRow->addWidget(symbolLabel("link", 14));
    serverRow->addWidget(plainLabel(QStringLiteral("Server"), 13));
    serverRow->addStretch();
    server_ = plainLabel({}, 12.5);
    server_->setObjectName(QStringLiteral("accountServer"));
    server_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setInk(*server_, Palette::secondary);
    serverRow->addWidget(server_);
    card->column()->addLayout(serverRow);

    auto* signOut = new QPushButton(QStringLiteral("Sign Out"));
    signOut->setObjectName(QStringLiteral("accountSignOut"));
    signOut->setMinimumHeight(36);
    setSymbolIcon(*signOut, "rectangle.portrait.and.arrow.right", Palette::danger, 16);
    // The style sheet holds fixed colour names, not adaptive colours, so it has to be rebuilt
    // whenever the appearance changes.
    const auto paint = [signOut] {
        const Theme& theme = Theme::get();
        signOut->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 10px; "
                                              "font-weight: 600; } QPushButton:focus { border: 2px solid %3; }")
                .arg(theme.color(Palette::danger).name(), theme.color(Palette::dangerBackground).name(),
                    theme.color(Palette::accent).name()));
    };
    paint();
    // With the button as context, the connection ends when render() deletes the card, while the
    // theme lives on.
    connect(&Theme::get(), &Theme::appearanceChanged, signOut, paint);
    connect(signOut, &QPushButton::clicked, this, &AccountSettings::signOut);
    column->addWidget(signOut);
    return account;
}

void AccountSettings::editProfile()
{
    // A sheet already open is brought forward, so two editors never work on the profile side by
    // side.
    if (editor_) {
        editor_->raise();
        return;
    }
    editor_ = ProfileEditor::openSheet(context_, window());
}

// Asked once: signing out ends this computer's connection to its devices until the next sign-in.
void AccountSettings::signOut()
{
    // Further clicks while the question is open do nothing.
    if (signOutAsked_)
        return;
    signOutAsked_ = true;
    auto* box = new AlertBox(QStringLiteral("Sign out of Ambrel?"),
        QStringLiteral("Your paired devices can\u2019t reach this computer until you sign in again."), this);
    box->setObjectName(QStringLiteral("signOutAlert"));
    box->addButton(QStringLiteral("Cancel"), AlertBox::Role::Cancel);
    box->addButton(QStringLiteral("Sign Out"), AlertBox::Role::Destructive);
    box->openModal([this](int button) {
        // Cleared on either answer, so the question can be asked again after a Cancel.
        signOutAsked_ = false;
        // Buttons are numbered in the order they were added: Cancel is 0, Sign Out is 1. The page
        // is not switched here; that follows when the mirrored Auth field changes.
        if (button == 1)
            context_.actions.run<void>("signOut", nullptr, [](App::AppModel& model) { return model.signOut(); });
    });
}

} // namespace Ambrel::UI
