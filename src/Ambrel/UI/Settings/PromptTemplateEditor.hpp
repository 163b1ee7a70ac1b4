#pragma once

#include "Ambrel/UIModels/Settings/PromptTemplateEditorViewModel.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// Edits this computer's override of one quick-start template. Every change of the text is
// stored at once; "Restore Default" stores the default instructions and keeps the text it
// replaced for "Undo Reset" for as long as this editor lives.
class PromptTemplateEditor : public QWidget {
    Q_OBJECT
public:
    PromptTemplateEditor(QuickStartPrompt prompt, Platform::UserDefaults& defaults, QWidget* parent = nullptr);

    QuickStartPrompt prompt() const { return prompt_; }
    // The controls in reading order, for the page's tab order.
    std::vector<QWidget*> controls() const;

private:
    void textEdited();
    void replaceText(const std::string& text);
    void restoreDefault();
    void undoReset();
    void render();
    std::string text() const;

    QuickStartPrompt prompt_;
    Platform::UserDefaults& defaults_;
    std::optional<std::string> beforeReset_;
    QPushButton* undoReset_ = nullptr;
    QPushButton* restoreDefault_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* footnote_ = nullptr;
};

} // namespace Ambrel::UI
