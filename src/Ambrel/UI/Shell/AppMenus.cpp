/*
 * Builds the five menus and wires each item to what it does. The constructor makes all the menus
 * first and then fills them one by one. Items that open windows go through the WindowOpener, edit
 * items go to the focused widget, and window items act on whichever window is active at the moment
 * of the click. The items therefore hold no window of their own and can be shared by several.
 */
#include "Ambrel/UI/Shell/AppMenus.hpp"

#include "Ambrel/UI/Kit/AboutBox.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

namespace Ambrel::UI {

namespace {

// The enum's value is the place in menus_: File is 0 and Help is 4, which fills the array of five.
// A new MenuId needs a larger array, a title and a place in the constructor's list.
std::size_t indexOf(MenuId id)
{
    return static_cast<std::size_t>(id);
}

QString titleOf(MenuId id)
{
    switch (id) {
    case MenuId::File: return QStringLiteral("&File");
    case MenuId::Edit: return QStringLiteral("&Edit");
    case MenuId::View: return QStringLiteral("&View");
    case MenuId::Window: return QStringLiteral("&Window");
    case MenuId::Help: return QStringLiteral("&Help");
    }
    return {};
}

// The action belongs to the menu and is also the context of its own connection, so `run` goes away
// with the item. An empty shortcut leaves the item without a key.
QAction* addItem(QMenu& menu, const QString& text, const QKeySequence& shortcut, std::function<void()> run)
{
    QAction* action = menu.addAction(text);
    action->setShortcut(shortcut);
    QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
    return action;
}

// The edit commands go to the widget with the keyboard focus, when it has them (a text field
// has copy(), a label has none).
void sendToFocus(const char* slot)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    // The lookup needs the full signature, such as "copy()", while invokeMethod takes the bare
    // name "copy". Looking first keeps Qt from warning about widgets without the slot.
    const QByteArray signature = QByteArray(slot) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(focus, slot);
}

} // namespace

// The items keep a reference to `windows`, which must outlive this object.
AppMenus::AppMenus(WindowOpener& windows, std::function<void()> quit)
{
    for (const MenuId id : {MenuId::File, MenuId::Edit, MenuId::View, MenuId::Window, MenuId::Help})
        menus_[indexOf(id)] = std::make_unique<QMenu>(titleOf(id));
    fillFile(*menus_[indexOf(MenuId::File)], windows, std::move(quit));
    fillEdit(*menus_[indexOf(MenuId::Edit)]);
    fillView(*menus_[indexOf(MenuId::View)]);
    fillWindow(*menus_[indexOf(MenuId::Window)], windows);
    fillHelp(*menus_[indexOf(MenuId::Help)]);
}

AppMenus::~AppMenus() = default;

QMenu* AppMenus::menu(MenuId id) const
{
    return menus_[indexOf(id)].get();
}

// Follows the order of MenuId and includes the separators, which Qt also keeps as actions.
QList<QAction*> AppMenus::actions() const
{
    QList<QAction*> all;
    for (const auto& menu : menus_)
        all += menu->actions();
    return all;
}

void AppMenus::fillFile(QMenu& menu, WindowOpener& windows, std::function<void()> quit)
{
    newSession_ = addItem(menu, QStringLiteral("New Session"), QKeySequence(QStringLiteral("Ctrl+N")),
        [&windows] { windows.show(); });
    addItem(menu, QStringLiteral("Pair New Device"), {}, [&windows] { windows.open(SceneId::Pairing); });
    addItem(menu, QStringLiteral("Settings…"), QKeySequence(QStringLiteral("Ctrl+,")),
        [&windows] { windows.openSettings(std::nullopt); });
    menu.addSeparator();
    // There is no active window while another program has the focus; the item then does nothing.
    addItem(menu, QStringLiteral("Close Window"), QKeySequence(QStringLiteral("Ctrl+W")), [] {
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    });
    addItem(menu, QStringLiteral("Quit Ambrel"), QKeySequence(QStringLiteral("Ctrl+Q")), std::move(quit));
}

void AppMenus::fillEdit(QMenu& menu)
{
    addItem(menu, QStringLiteral("Undo"), QKeySequence::Undo, [] { sendToFocus("undo"); });
    addItem(menu, QStringLiteral("Redo"), QKeySequence::Redo, [] { sendToFocus("redo"); });
    menu.addSeparator();
    addItem(menu, QStringLiteral("Cut"), QKeySequence::Cut, [] { sendToFocus("cut"); });
    addItem(menu, QStringLiteral("Copy"), QKeySequence::Copy, [] { sendToFocus("copy"); });
    addItem(menu, QStringLiteral("Paste"), QKeySequence::Paste, [] { sendToFocus("paste"); });
    addItem(menu, QStringLiteral("Select All"), QKeySequence::SelectAll, [] { sendToFocus("selectAll"); });
}

void AppMenus::fillView(QMenu& menu)
{
    addItem(menu, QStringLiteral("Enter Full Screen"), QKeySequence::FullScreen, [] {
        QWidget* window = QApplication::activeWindow();
        if (!window)
            return;
        // Flips only the full-screen bit, so the same item enters and leaves full screen and the
        // other states survive. A maximized window (2) becomes 2 ^ 4 = 6, and the next click
        // brings it back to 2.
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    });
}

void AppMenus::fillWindow(QMenu& menu, WindowOpener& windows)
{
    addItem(menu, QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")), [] {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    });
    menu.addSeparator();
    addItem(menu, QStringLiteral("Open Ambrel"), {}, [&windows] { windows.showWaitingSession(); });
}

void AppMenus::fillHelp(QMenu& menu)
{
    addItem(menu, QStringLiteral("About Ambrel"), {}, [] {
        openAboutBox(QApplication::activeWindow());
    });
}

} // namespace Ambrel::UI
