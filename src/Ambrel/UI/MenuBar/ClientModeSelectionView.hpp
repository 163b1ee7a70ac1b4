#pragma once

#include "Ambrel/UIModels/MenuBar/ClientModeSelectionViewModel.hpp"

#include <QWidget>

#include <optional>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Ambrel::UI {

class ModeOptionRow;
class WrapLabel;
struct UIContext;

// Where this computer runs its agents: on it, or on a paired Proxy. Choosing a mode and
// applying it stores the mode and restarts the program, which reads the mode once. The first
// run has no way back; a change can be cancelled. Everything is disabled while a switch runs;
// a failed switch shows the model's sentence.
class ClientModeSelectionView : public QWidget {
    Q_OBJECT
public:
    enum class Variant { InitialSetup, Change };

    ClientModeSelectionView(UIContext& context, Variant variant, QWidget* parent = nullptr);

    // The chooser in a 620 × 560 sheet over `parent`, which "Cancel" and Escape close. The
    // sheet deletes itself when closed.
    static QDialog* openSheet(UIContext& context, QWidget* parent);

    void render(const ClientModeSelectionViewModel& model);

signals:
    // "Cancel": the presentation should close.
    void dismissed();

private:
    void refresh();
    void apply();

    UIContext& context_;
    Variant variant_;
    std::optional<Host::ClientExecutionMode> stored_;
    std::optional<Host::ClientExecutionMode> selection_;
    bool switching_ = false;
    std::optional<std::string> lastError_;

    QLabel* title_;
    WrapLabel* subtitle_;
    std::vector<ModeOptionRow*> rows_;
    WrapLabel* error_;
    QPushButton* cancel_ = nullptr;
    QProgressBar* spinner_;
    QPushButton* primary_;
};

} // namespace Ambrel::UI
