#pragma once

#include "Ambrel/UI/Shell/SceneContents.hpp"
#include "Ambrel/UIModels/Shell/TrayGlyph.hpp"
#include "Ambrel/UIModels/Shell/TrayMenuModel.hpp"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

namespace Ambrel::UI {

struct ModelState;
class StatusPanelWindow;
struct UIContext;

// The program's icon in the desktop's tray: the glyph of the sessions, a menu of the status
// and the main commands, and the status panel, which a click opens and closes. Made only once
// a tray host is there, since Qt settles on the kind of tray when the first icon is made.
// Used on the GUI thread.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // `panelContent` fills the status panel when it first opens; `quit` starts the quit road.
    TrayIcon(UIContext& context, SceneContents::Factory panelContent, std::function<void()> quit,
        QObject* parent = nullptr);
    ~TrayIcon() override;

    // Opens the status panel, or closes it when it shows.
    void togglePanel();
    // The panel once it was first opened.
    StatusPanelWindow* panel() const;

    // The glyph as the tray shows it, in the sizes trays ask for.
    static QIcon glyphIcon(TrayGlyph glyph);

private:
    void fillMenu(const TrayMenuModel& model);
    void render(const ModelState& state);
    void run(TrayCommand command);

    UIContext& context_;
    SceneContents::Factory panelContent_;
    std::function<void()> quit_;
    QMenu menu_;
    QAction* status_ = nullptr;
    QSystemTrayIcon tray_;
    std::optional<TrayGlyph> glyph_;
    QPointer<StatusPanelWindow> panel_;
};

} // namespace Ambrel::UI
