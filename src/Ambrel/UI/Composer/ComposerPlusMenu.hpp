#pragma once

#include <QToolButton>

class QAction;

namespace Ambrel::UI {

class ComposerState;
class UIWorker;

// The composer's "+": attach files or photos (also Ctrl+U) or folders through the desktop's
// chooser or the kit's, each opening in the project folder, or start a slash command while the
// agent offers some.
class ComposerPlusMenu : public QToolButton {
    Q_OBJECT

public:
    enum class PanelKind { Files, Folders };

    ComposerPlusMenu(ComposerState& state, UIWorker& worker, QWidget* parent = nullptr);

    // Opens the chooser of files or of folders; choosing adds the items and gives the editor
    // the focus back.
    void openPanel(PanelKind kind);
    // The message that heads the chooser.
    static QString panelMessage(PanelKind kind, bool foldersAreWorkspaces);

private:
    void fillMenu();


    ComposerState& state_;
    UIWorker& worker_;
    QAction* addFiles_;
};

} // namespace Ambrel::UI
