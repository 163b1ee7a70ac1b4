#pragma once

#include "Ambrel/UIModels/Settings/QuickStartPrompt.hpp"

#include <QWidget>

#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

class PromptTemplateEditor;

// The "Prompt Templates" page: the page header, one button per quick-start tag, and the editor
// of the selected tag's instructions. Opens on "Write code"; each selection gets a fresh
// editor, so nothing of one tag's editing carries over to another.
class PromptTemplatesSettings : public QWidget {
    Q_OBJECT
public:
    explicit PromptTemplatesSettings(Platform::UserDefaults& defaults, QWidget* parent = nullptr);

    QuickStartPrompt selected() const { return selected_; }
    void select(QuickStartPrompt prompt);

private:
    QWidget* makeChooser();
    void showEditor();

    Platform::UserDefaults& defaults_;
    QuickStartPrompt selected_ = QuickStartPrompt::Code;
    std::vector<QAbstractButton*> choices_;
    QVBoxLayout* column_ = nullptr;
    PromptTemplateEditor* editor_ = nullptr;
};

} // namespace Ambrel::UI
