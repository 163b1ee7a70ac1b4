#pragma once

#include <QToolButton>

class QAction;
class QFileDialog;

namespace Ambrel::UI {

class ComposerState;

// The composer's "+": attach files or photos (also Ctrl+U) or folders through a file dialog
// that opens in the project folder, or start a slash command while the agent offers some.
class ComposerPlusMenu : public QToolButton {
    Q_OBJECT

public:
    enum class PanelKind { Files, Folders };

    ComposerPlusMenu(ComposerState& state, QWidget* parent = nullptr);

    // Opens the dialog; choosing adds the items and gives the editor the focus back.
    void openPanel(PanelKind kind);
    // The dialog while it is open.
    QFileDialog* panel() const { return panel_; }
    // The message that heads the dialog.
    static QString panelMessage(PanelKind kind, bool foldersAreWorkspaces);

private:
    void fillMenu();

    ComposerState& state_;
    QAction* addFiles_;
    QFileDialog* panel_ = nullptr;
};

} // namespace Ambrel::UI
