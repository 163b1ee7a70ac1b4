/*
 * Builds a settings page as one column of cards and wires their controls to the application model.
 * The cards are made once, in the constructor; after that, watches on the mirror bring model
 * changes into the toggle and the error line, while the user's changes go to the model through the
 * context's actions. The server card also reacts to typing: the text is weighed against the
 * address in use to enable the button, and is turned into a target only when a switch is asked
 * for.
 */
#include "Ambrel/UI/Settings/AdvancedSettings.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/UI/Kit/DesignCard.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Settings/ProxyEnvironmentSetupSections.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Settings/AdvancedSettingsViewModel.hpp"
#include "Platform/FileRevealer.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// Keeps the environment setup in view inside the scrolling page.
constexpr int proxySetupMinimumHeight = 420;

// The label is returned without a parent, so the caller must add it to a layout, which gives it
// its owner.
WrapLabel* secondaryText(const QString& text)
{
    auto* label = new WrapLabel(text);
    label->setFont(Theme::get().font(12));
    setInk(*label, Palette::secondary);
    return label;
}

// A badge beside a headline and, when given, a line of explanation.
QHBoxLayout* badgeRow(const char* symbol, const QString& headline, const QString& text = {})
{
    // The row has no parent yet; the caller adds it to a card's column, which takes it over. A
    // widget appended later, such as the folder button, lands at the right edge because the text
    // lines take the spare width.
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new DesignIcon(symbol, Palette::accent), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    // Equal stretches above and below keep the text centred against the badge, whether it has one
    // line or two.
    lines->addStretch();
    lines->addWidget(plainLabel(headline, 14, QFont::DemiBold));
    if (!text.isEmpty())
        lines->addWidget(secondaryText(text));
    lines->addStretch();
    row->addLayout(lines, 1);
    return row;
}

} // namespace

// An empty `serverAddress` is replaced here because calling an empty std::function throws; the
// other methods can then call serverAddress_ without testing it.
AdvancedSettings::AdvancedSettings(UIContext& context, std::function<std::string()> serverAddress, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , serverAddress_(serverAddress ? std::move(serverAddress) : AdvancedSettingsViewModel::addressInUse)
{
    setObjectName(QStringLiteral("advancedSettings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(new DesignHeader(
        QStringLiteral("Advanced"), QStringLiteral("Configure your execution environment and application settings.")));
    // Only the environment is wanted from this model, so both address arguments are left empty.
    // The mode is read once, while the page is built: a later change of mode does not swap this
    // section. An environment other than the two tested below adds nothing, and the keep-awake
    // card follows the header directly.
    const auto environment = AdvancedSettingsViewModel::make(context_.mirror.state().mode, {}, {}).environment;
    if (environment == AdvancedSettingsViewModel::Environment::ProxySetup) {
        auto* setup = new ProxyEnvironmentSetupSections(context_);
        setup->setMinimumHeight(proxySetupMinimumHeight);
        column->addWidget(setup);
    } else if (environment == AdvancedSettingsViewModel::Environment::RemoteNote) {
        column->addWidget(buildRemoteNote());
    }
    column->addWidget(buildKeepAwake());
    column->addWidget(buildServer());
    column->addWidget(buildData());
    column->addStretch();
}

QWidget* AdvancedSettings::buildRemoteNote()
{
    auto* card = new DesignCard(18);
    card->setObjectName(QStringLiteral("remoteEnvironment"));
    card->column()->addLayout(badgeRow("network", QStringLiteral("Remote Environment"),
        QStringLiteral("Tasks use your dedicated workspace on Proxy. A virtual machine is optional and can be "
                       "configured on Proxy under Advanced.")));
    return card;
}

QWidget* AdvancedSettings::buildKeepAwake()
{
    auto* card = new DesignCard(16);
    keepAwake_ = new DesignToggle(QStringLiteral("Keep the Mac awake while agents work"));
    keepAwake_->setObjectName(QStringLiteral("keepAwake"));
    card->column()->addWidget(keepAwake_);
    context_.mirror.watch({ModelField::Host}, keepAwake_,
        [this](const ModelState& state) { keepAwake_->setOn(state.host.keepAwakeWhileRunning); });
    // Only a flip by the user writes; the store writes host.json only when the value changes.
    connect(keepAwake_, &DesignToggle::toggled, this, [this](bool on) {
        // The new position is captured by value, so the posted work does not depend on the toggle
        // when it runs.
        context_.actions.post("setKeepAwakeWhileRunning",
            [on](App::AppModel& model) { model.host().setKeepAwakeWhileRunning(on); });
    });
    return card;
}

QWidget* AdvancedSettings::buildServer()
{
    auto* card = new DesignCard(18);
    card->setObjectName(QStringLiteral("serverCard"));
    auto* headline = new QHBoxLayout;
    headline->setSpacing(8);
    auto* symbol = new QLabel;
    markDecorative(symbol);
    setSymbolPixmap(*symbol, "network", Palette::ink, 16);
    headline->addWidget(symbol);
    headline->addWidget(plainLabel(QStringLiteral("Ambrel server"), 14, QFont::DemiBold));
    headline->addStretch();
    card->column()->addLayout(headline);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The address goes in through the constructor, before textChanged is connected, so filling the
    // field does not call refreshSwitch while switch_ and serverCheck_ are still null.
    server_ = new QLineEdit(QString::fromStdString(serverAddress_()));
    server_->setObjectName(QStringLiteral("serverAddress"));
    server_->setPlaceholderText(QStringLiteral("Server address"));
    server_->setAccessibleName(QStringLiteral("Server address"));
    server_->setFont(Theme::get().mono());
    connect(server_, &QLineEdit::textChanged, this, &AdvancedSettings::refreshSwitch);
    connect(server_, &QLineEdit::returnPressed, this, [this] {
        // Return does not pass through the button, so its enabled state is tested here; otherwise
        // Return could start a switch that the button refuses.
        if (switch_->isEnabled())
            switchServer();
    });
    row->addWidget(server_, 1);
    switch_ = new QPushButton(QStringLiteral("Switch server"));
    switch_->setObjectName(QStringLiteral("switchServer"));
    connect(switch_, &QPushButton::clicked, this, &AdvancedSettings::switchServer);
    row->addWidget(switch_);
    card->column()->addLayout(row);

    // The field's own check, under it, until the text changes.
    serverCheck_ = new WrapLabel(QString::fromUtf8(AdvancedSettingsViewModel::invalidServerText));
    serverCheck_->setObjectName(QStringLiteral("serverCheck"));
    serverCheck_->setFont(Theme::get().font(12));
    setInk(*serverCheck_, Palette::danger);
    // Hidden explicitly, since Qt otherwise shows a child together with its parent. The text is
    // fixed and only the visibility changes.
    serverCheck_->hide();
    card->column()->addWidget(serverCheck_);

    serverError_ = new WrapLabel;
    serverError_->setObjectName(QStringLiteral("serverError"));
    serverError_->setFont(Theme::get().font(12));
    setInk(*serverError_, Palette::danger);
    card->column()->addWidget(serverError_);
    context_.mirror.watch({ModelField::LastError}, serverError_, [this](const ModelState& state) {
        // Without a last error the line is hidden and emptied. It is separate from serverCheck_,
        // which concerns only the typed text.
        serverError_->setVisible(state.lastError.has_value());
        serverError_->setText(QString::fromStdString(state.lastError.value_or("")));
    });
    card->column()->addWidget(secondaryText(
        QStringLiteral("Switching server signs you out. Your Client connects to Proxy through this server.")));
    // Sets the button's first state, as no signal has done so yet. The field, the button and the
    // check must all exist by now, because refreshSwitch uses the three of them.
    refreshSwitch();
    return card;
}

QWidget* AdvancedSettings::buildData()
{
    auto* card = new DesignCard(18);
    auto* row = badgeRow("externaldrive", QStringLiteral("Application Data"));
    auto* reveal = new QPushButton(QStringLiteral("Show in Folder"));
    reveal->setObjectName(QStringLiteral("showDataFolder"));
    // The folder is looked up on each click, not stored when the page is built.
    connect(reveal, &QPushButton::clicked, this, [this] { context_.revealer.reveal(Support::appDataRoot()); });
    row->addWidget(reveal, 0, Qt::AlignVCenter);
    card->column()->addLayout(row);
    return card;
}

// Decides anew from the current mode, the typed text and the address in use. It runs on each
// change of text and again when a switch has ended. The check is hidden because it spoke of the
// earlier text: after a refused address, the first edit removes the message.
void AdvancedSettings::refreshSwitch()
{
    const auto model = AdvancedSettingsViewModel::make(
        context_.mirror.state().mode, server_->text().toStdString(), serverAddress_());
    switch_->setEnabled(model.switchEnabled);
    serverCheck_->hide();
}

void AdvancedSettings::switchServer()
{
    auto target = AdvancedSettingsViewModel::switchTarget(server_->text().toStdString());
    // An enabled button does not promise a usable address, as the text is turned into a target
    // only here. Without one the model is not called; the message appears and the focus returns to
    // the field for correction.
    if (!target) {
        serverCheck_->show();
        server_->setFocus();
        return;
    }
    // The address in use can change here without an edit of the field, so the button is worked out
    // again when the action ends. The result itself is ignored; the line that watches LastError
    // shows what the model reports.
    context_.actions.run<void>(
        "setServerURL", this, [url = std::move(*target)](App::AppModel& model) { return model.setServerURL(url); },
        [this](ActionResult<void>) { refreshSwitch(); });
}

} // namespace Ambrel::UI
