#pragma once

#include "Ambrel/UIModels/Settings/QuickStartPrompt.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

// What the editor of one prompt template shows for its current text and the text kept from
// before the last "Restore Default".
struct PromptTemplateEditorViewModel {
    std::string editorName;
    bool restoreDefaultEnabled = false;
    bool undoResetVisible = false;
    std::string footnote;
    bool operator==(const PromptTemplateEditorViewModel&) const = default;

    static PromptTemplateEditorViewModel make(QuickStartPrompt prompt, const std::string& text,
                                              const std::optional<std::string>& beforeReset);
};

// The text an editor opens with: the stored override as stored, or the default instructions
// when nothing is stored. Reading writes nothing.
std::string storedTemplateText(QuickStartPrompt prompt, const Platform::UserDefaults& defaults);

} // namespace Ambrel::UI
