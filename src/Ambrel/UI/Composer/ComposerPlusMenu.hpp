#pragma once

#include <QToolButton>

class QAction;
class QFileDialog;

namespace Ambrel::UI {

class ComposerState;
class UIWorker;

// The composer's "+": attach files or photos (also Ctrl+U) through a file dialog or folders
// through the folder chooser, each opening in the project folder, or start a slash command
// while the agent offers some.
class ComposerPlusMenu : public QToolButton {
    Q_OBJECT

public:
    enum class PanelKind { Files, Folders };

    ComposerPlusMenu(ComposerState& state, UIWorker& worker, QWidget* parent = nullptr);

    // Opens the file dialog or the folder chooser; choosing adds the items and gives the editor
    // the focus back.
    void openPanel(PanelKind kind);
    // The file dialog while it is open.
    QFileDialog* panel() const { return panel_; }
    // The message that heads the dialog.
    static QString panelMessage(PanelKind kind, bool foldersAreWorkspaces);

private:
    void fillMenu();

    void chooseFolders();

    ComposerState& state_;
    UIWorker& worker_;
    QAction* addFiles_;
    QFileDialog* panel_ = nullptr;
};

} // namespace Ambrel::UI
