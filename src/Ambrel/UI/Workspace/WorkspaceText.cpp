/*
 * Makes the wrapping text labels shared by the workspace screens.
 */
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

namespace Ambrel::UI {

QLabel* workspaceText(const QString& text, qreal points, QFont::Weight weight, const AdaptiveColor& ink,
    Selectable selectable)
{
    auto* label = new WrapLabel(text);
    // Markup in the text is shown literally, not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    setInk(*label, ink);
    if (selectable == Selectable::Yes) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Follows the interaction flags because setting those changes the focus policy as well.
        label->setFocusPolicy(Qt::NoFocus);
    }
    return label;
}

} // namespace Ambrel::UI
