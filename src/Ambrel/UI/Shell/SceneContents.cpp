/*
 * Binds each scene and the status panel to a factory for its view, and falls back to a marked
 * placeholder where a factory is empty. Filling the struct builds no widget; a view is made only
 * when its factory is called. Widgets come back without a parent, so the caller takes them over,
 * usually by putting them in a window's layout.
 */
#include "Ambrel/UI/Shell/SceneContents.hpp"

#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/MainWindow/MainWindowView.hpp"
#include "Ambrel/UI/MenuBar/MenuBarView.hpp"
#include "Ambrel/UI/MenuBar/PairingWindow.hpp"
#include "Ambrel/UI/Settings/SettingsWindow.hpp"

#include <QLabel>
#include <QSize>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace Ambrel::UI {

namespace {

// Stands in for a content that is not there.
QWidget* placeholder(const QString& text, QSize minimum)
{
    auto* content = new QWidget;
    content->setMinimumSize(minimum);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    // This stretch and the one at the end share the spare height, which keeps the mark and the
    // text in the middle.
    layout->addStretch();
    layout->addWidget(new AmbrelMark(64), 0, Qt::AlignHCenter);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch();
    return content;
}

} // namespace

SceneContents sceneContents()
{
    SceneContents contents;
    contents.main = [](UIContext& context) { return new MainWindowView(context); };
    contents.pairing = [](UIContext& context) { return new PairingWindow(context); };
    contents.statusPanel = [](UIContext& context) { return new MenuBarView(context); };
    contents.settings = [](UIContext& context) { return new SettingsWindow(context, Support::userDefaults()); };
    return contents;
}

QWidget* contentOf(const SceneContents::Factory& factory, UIContext& context, const QString& name, QSize minimum)
{
    // An empty std::function throws when called, so it is tested first.
    return factory ? factory(context) : placeholder(name, minimum);
}

} // namespace Ambrel::UI
