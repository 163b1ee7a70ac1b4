/*
 * Derives the state of a template editor from its current text and supplies the text it opens
 * with. Nothing is kept or stored here, so make has to run again after each change of the text.
 */
#include "Ambrel/UIModels/Settings/PromptTemplateEditorViewModel.hpp"

#include "AmbrelProtocol/PromptInput.hpp"
#include "Platform/UserDefaults.hpp"

namespace Ambrel::UI {

PromptTemplateEditorViewModel PromptTemplateEditorViewModel::make(QuickStartPrompt prompt, const std::string& text,
                                                                  const std::optional<std::string>& beforeReset)
{
    PromptTemplateEditorViewModel model;
    model.editorName = title(prompt) + " instructions";
    // An exact comparison: one added space already enables the restore.
    model.restoreDefaultEnabled = text != defaultInstructions(prompt);
    model.undoResetVisible = beforeReset.has_value();
    model.footnote = AmbrelProtocol::trimmedWhitespace(text).empty()
        ? "Empty instructions use the default template."
        : "Saved automatically on this Mac. Instructions are included when you send a message with this tag.";
    return model;
}

std::string storedTemplateText(QuickStartPrompt prompt, const Platform::UserDefaults& defaults)
{
    // A stored empty text is returned as empty, whereas instructions() would fall back to the
    // default.
    return defaults.string(customKey(prompt)).value_or(defaultInstructions(prompt));
}

} // namespace Ambrel::UI
