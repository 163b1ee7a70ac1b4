/*
 * Joins the tray icon to the model: changes seen through the mirror set the glyph and the status
 * line, and clicks and menu items go out to the panel, the window opener or the quit function. The
 * menu is built once in the constructor, and later updates touch only its first line. The last
 * glyph is remembered, so the icon is redrawn only for a new glyph or a new theme appearance.
 */
#include "Ambrel/UI/Shell/TrayIcon.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/StatusPanelWindow.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QAction>

namespace Ambrel::UI {

namespace {

// The sizes panels draw tray icons at; the tray protocol wants 16 and 32 among them.
constexpr int glyphSizes[] = {16, 22, 24, 32, 48};

} // namespace

TrayIcon::TrayIcon(UIContext& context, SceneContents::Factory panelContent, std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , context_(context)
    , panelContent_(std::move(panelContent))
    , quit_(std::move(quit))
{
    // The menu comes before the watch below, because render writes to status_, which is null until
    // fillMenu has run.
    fillMenu(TrayMenuModel::make(context_.mirror.state()));
    tray_.setToolTip(QStringLiteral("Ambrel"));
    tray_.setContextMenu(&menu_);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click. Other reasons, such as the request for the context menu,
        // must not toggle the panel.
        if (reason == QSystemTrayIcon::Trigger)
            togglePanel();
    });
    context_.mirror.watch({ModelField::Summaries, ModelField::Connection, ModelField::Mode}, this,
        [this](const ModelState& state) { render(state); });
    connect(&Theme::get(), &Theme::appearanceChanged, this, [this] {
        // Before the first render there is no glyph to tint again.
        if (glyph_)
            tray_.setIcon(glyphIcon(*glyph_));
    });
    tray_.show();
}

TrayIcon::~TrayIcon()
{
    // The panel is made without a parent, so nothing else deletes it. If it was never opened the
    // pointer is null and this does nothing.
    delete panel_.data();
}

StatusPanelWindow* TrayIcon::panel() const
{
    return panel_;
}

void TrayIcon::togglePanel()
{
    // Closing only hides the panel, so the next click finds the same one and presents it again.
    if (panel_ && panel_->isVisible()) {
        panel_->close();
        return;
    }
    if (!panel_)
        panel_ = new StatusPanelWindow(
            contentOf(panelContent_, context_, QStringLiteral("Ambrel"), {StatusPanelWindow::panelWidth, 160}));
    panel_->present();
}

QIcon TrayIcon::glyphIcon(TrayGlyph glyph)
{
    const TrayGlyphLook look = trayGlyphLook(glyph);
    const QIcon mask(QString::fromUtf8(look.resource));
    const QColor tint = Theme::get().color(look.tint);
    QIcon icon;
    // Each size gets its own pixmap from the mask. The tint is fixed in the pixels, which is why a
    // change of appearance needs a new icon.
    for (int size : glyphSizes)
        icon.addPixmap(Theme::tinted(mask, tint, size));
    return icon;
}

void TrayIcon::fillMenu(const TrayMenuModel& model)
{
    status_ = menu_.addAction(QString::fromStdString(model.status));
    status_->setEnabled(false);
    menu_.addSeparator();
    for (const TrayMenuItem& item : model.items) {
        if (item.command == TrayCommand::Quit)
            menu_.addSeparator();
        QAction* action = menu_.addAction(QString::fromStdString(item.label));
        // The command is copied into the lambda, since the model is a temporary of the constructor
        // and is gone when an item is clicked.
        connect(action, &QAction::triggered, this, [this, command = item.command] { run(command); });
    }
}

void TrayIcon::render(const ModelState& state)
{
    const TrayGlyph glyph = trayGlyph(state.summaries, state.mode.role());
    // An empty optional differs from every glyph, so the first render always sets the icon.
    if (glyph != glyph_) {
        glyph_ = glyph;
        tray_.setIcon(glyphIcon(glyph));
    }
    const QString status = QString::fromStdString(TrayMenuModel::make(state).status);
    if (status_->text() != status)
        status_->setText(status);
}

void TrayIcon::run(TrayCommand command)
{
    switch (command) {
    case TrayCommand::OpenMain: context_.windows.showWaitingSession(); return;
    case TrayCommand::PairNewDevice: context_.windows.open(SceneId::Pairing); return;
    case TrayCommand::Settings: context_.windows.openSettings(std::nullopt); return;
    case TrayCommand::Quit: quit_(); return;
    }
}

} // namespace Ambrel::UI
