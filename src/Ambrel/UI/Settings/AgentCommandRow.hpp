#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace Ambrel::UI {

class WrapLabel;

// A titled shell command with "Copy" and "Run in Terminal". The copy button reads "Copied" for
// as long as the row lives; a terminal that cannot be opened is said beneath the command until a
// later run succeeds.
class AgentCommandRow : public QWidget {
    Q_OBJECT
public:
    // Opens a terminal running the command; false when none could be opened.
    using RunInTerminal = std::function<bool(const std::string&)>;

    // `run` defaults to the desktop's terminal.
    AgentCommandRow(const QString& title, const QString& command, RunInTerminal run = {}, QWidget* parent = nullptr);

    static constexpr const char* terminalErrorText = "Could not open Terminal. Copy the command and paste it there.";

private:
    void copyCommand();
    void runInTerminal();
    void refreshCopyIcon();

    QString command_;
    RunInTerminal run_;
    bool copied_ = false;
    QPushButton* copy_;
    QPushButton* runButton_;
    WrapLabel* error_;
};

} // namespace Ambrel::UI
