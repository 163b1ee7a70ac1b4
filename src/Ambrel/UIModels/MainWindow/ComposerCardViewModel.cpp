/*
 * Decides from the host's flags and the editor's content how the composer's button looks and
 * whether it and the Return key work. A running host takes precedence and turns the button into a
 * stop button.
 */
#include "Ambrel/UIModels/MainWindow/ComposerCardViewModel.hpp"

#include <algorithm>

namespace Ambrel::UI {

ComposerCardViewModel ComposerCardViewModel::make(const Inputs& inputs)
{
    ComposerCardViewModel model;
    model.returnSends = inputs.canSend && !inputs.running && !inputs.busy && inputs.hasContent;
    model.editorHeight = std::max(inputs.editorHeight, inputs.minimumEditorHeight);
    if (inputs.running) {
        model.button = Button::Stop;
        model.fill = Fill::Ink;
        model.enabled = !inputs.busy;
        return model;
    }
    model.spinner = inputs.busy;
    // Busy plays no part in the colour.
    model.fill = inputs.canSend && inputs.hasContent ? Fill::Ink : Fill::Muted;
    // While busy with content present, the button is therefore disabled yet keeps its ink fill.
    model.enabled = model.returnSends;
    return model;
}

ComposerCardViewModel::Arrangement ComposerCardViewModel::arrangement(int availableWidth, int wideWidth)
{
    // An exact fit still counts as wide.
    return wideWidth <= availableWidth ? Arrangement::Wide : Arrangement::Narrow;
}

} // namespace Ambrel::UI
