#include "Ambrel/UI/Shell/Scenes.hpp"

#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/MainWindowFrame.hpp"
#include "Ambrel/UI/Shell/SceneWindow.hpp"
#include "Ambrel/UIModels/Settings/SettingsPage.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

namespace Ambrel::UI {

namespace {

// The scene's numeric value is its slot in windows_, which has three, so values must stay within 0
// to 2.
std::size_t indexOf(SceneId scene)
{
    return static_cast<std::size_t>(scene);
}

} // namespace

Scenes::Scenes(UIContext& context, SceneContents contents, const AppMenus& menus, Platform::UserDefaults& defaults)
    : context_(context)
    , contents_(std::move(contents))
    , menus_(menus)
    , defaults_(defaults)
{
}

// Windows already closed and deleted have left a null QPointer, and deleting null does nothing.
Scenes::~Scenes()
{
    for (auto& window : windows_)
        delete window.data();
}

void Scenes::openScene(SceneId scene)
{
    QWidget* window = windows_[indexOf(scene)];
    if (!window) {
        window = make(scene);
        windows_[indexOf(scene)] = window;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void Scenes::openSettingsPage(std::optional<std::string> page)
{
    if (page)
        defaults_.set(std::string(settingsSelectedPageKey), *page);
    openScene(SceneId::Settings);
    // A window that is open and in front already hears of the page only through this call.
    // The content sits in the window's scroll area.
    for (QWidget* content : window(SceneId::Settings)->findChildren<QWidget*>())
        if (content->metaObject()->indexOfMethod("showStoredPage()") >= 0)
            QMetaObject::invokeMethod(content, "showStoredPage");
}

void Scenes::later(std::function<void()> call)
{
    // A zero timer fires from the event loop, after the current handler has returned. With turn_
    // as its context the call cannot run once this object is destroyed.
    QTimer::singleShot(0, &turn_, std::move(call));
}

bool Scenes::hasMainWindow() const
{
    return mainWindow() != nullptr;
}

bool Scenes::isMainWindowMinimised() const
{
    const QWidget* window = mainWindow();
    return window && window->isMinimized();
}

void Scenes::restoreMainWindow()
{
    // Only the minimised bit is cleared, so a window that was maximised before comes back
    // maximised.
    if (QWidget* window = mainWindow())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

void Scenes::raiseMainWindow()
{
    QWidget* window = mainWindow();
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

void Scenes::showWaitingSession()
{
    auto* frame = qobject_cast<QMainWindow*>(mainWindow());
    QWidget* content = frame ? frame->centralWidget() : nullptr;
    // A content that shows sessions takes the request.
    if (content && content->metaObject()->indexOfSlot("showWaitingSession()") >= 0)
        QMetaObject::invokeMethod(content, "showWaitingSession");
}

QWidget* Scenes::window(SceneId scene) const
{
    return windows_[indexOf(scene)];
}

QWidget* Scenes::make(SceneId scene)
{
    switch (scene) {
    case SceneId::Main: {
        auto* frame = new MainWindowFrame(menus_);
        QWidget* content = contentOf(contents_.main, context_, QStringLiteral("Ambrel"), QSize(0, 0));
        frame->setContent(content);
        // A content that starts new sessions takes File > New Session.
        if (content->metaObject()->indexOfSlot("startNewSession()") >= 0)
            QObject::connect(menus_.newSessionAction(), &QAction::triggered, content,
                [content] { QMetaObject::invokeMethod(content, "startNewSession"); });
        return frame;
    }
    case SceneId::Pairing:
        return new SceneWindow(QStringLiteral("Pair New Device"), QStringLiteral("pairing"),
            contentOf(contents_.pairing, context_, QStringLiteral("Pair New Device"), {320, 240}), menus_);
    case SceneId::Settings:
        return new SceneWindow(QStringLiteral("Settings"), QStringLiteral("settings"),
            contentOf(contents_.settings, context_, QStringLiteral("Settings"), {520, 360}), menus_);
    }
    // Reached only by a value outside the enumerators; a new scene needs a case here and a slot in
    // windows_.
    return nullptr;
}

// The window in the main slot comes first. Failing that, a top-level widget whose object name is
// "main" counts as the main window, so one made elsewhere can still be raised or restored.
QWidget* Scenes::mainWindow() const
{
    if (QWidget* registered = windows_[indexOf(SceneId::Main)])
        return registered;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QStringLiteral("main"))
            return window;
    return nullptr;
}

} // namespace Ambrel::UI
