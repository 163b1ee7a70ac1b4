#pragma once

namespace Ambrel::UI {

// The composer card's control bar and send rule: which round button shows, how it looks,
// whether it works, and whether Return in the editor sends. The button and Return share the
// rule, so Return never sends what the button refuses.
struct ComposerCardViewModel {
    // What the host and the composer's state say.
    struct Inputs {
        // The host runs work the user may stop: the stop button replaces the send button.
        bool running = false;
        // The host is busy: the send button spins and refuses, the stop button is disabled.
        bool busy = false;
        // The host allows sending at all.
        bool canSend = false;
        // Text, or at least one attachment.
        bool hasContent = false;
        double editorHeight = 22;
        double minimumEditorHeight = 22;
    };

    enum class Button { Send, Stop };
    // The circle's fill: ink, or the muted colour at 0.35.
    enum class Fill { Ink, Muted };
    // The control bar on one line, or the trailing slot on a line of its own.
    enum class Arrangement { Wide, Narrow };

    Button button = Button::Send;
    // The send button shows a spinner in place of its arrow.
    bool spinner = false;
    Fill fill = Fill::Muted;
    bool enabled = false;
    bool returnSends = false;
    // The editor's fixed height: the larger of the state's and the host's minimum.
    double editorHeight = 22;

    bool operator==(const ComposerCardViewModel&) const = default;

    static ComposerCardViewModel make(const Inputs& inputs);
    // The wide bar when its natural width fits the width available.
    static Arrangement arrangement(int availableWidth, int wideWidth);
};

} // namespace Ambrel::UI
