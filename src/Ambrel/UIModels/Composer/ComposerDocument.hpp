#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// A file or folder mentioned inside the composer text. The text holds one U+FFFC for it; the
// object itself is shared by every copy of that text, so a restored draft gives back the very
// chip that was saved.
struct MentionChip {
    std::filesystem::path url;
    bool isDirectory = false;
};

using MentionChipRef = std::shared_ptr<const MentionChip>;

// The object replacement character that stands for a chip in the text.
inline constexpr char16_t chipCharacter = u'\uFFFC';

// A piece of composer text: characters, or one chip (whose text is a lone U+FFFC).
struct ComposerRun {
    std::u16string text;
    MentionChipRef chip;

    static ComposerRun plain(std::u16string text) { return {std::move(text), nullptr}; }
    static ComposerRun of(MentionChipRef chip) { return {std::u16string(1, chipCharacter), std::move(chip)}; }
    bool operator==(const ComposerRun&) const = default;
};

// Composer text as runs, in order; runs of text may be split anywhere.
using ComposerContent = std::vector<ComposerRun>;

// A stretch of the text, in UTF-16 units.
struct TextRange {
    int location = 0;
    int length = 0;
    bool operator==(const TextRange&) const = default;
};

// The editor behind a composer: its text with chips, caret and layout. The composer's model
// drives it through these calls and is told of the user's own edits by the editor. Positions
// count UTF-16 units. GUI thread.
class ComposerDocument {
public:
    virtual ~ComposerDocument() = default;

    // The whole text, each chip as U+FFFC.
    virtual std::u16string text() const = 0;
    // The whole text as runs; chips are the objects in the text, not copies.
    virtual ComposerContent content() const = 0;
    // The selection; its location is the caret.
    virtual TextRange selection() const = 0;

    // Replaces the range as typing would (one undo step) and puts the caret after the new
    // content. Tells the model nothing: the model that calls it refreshes itself.
    virtual void replace(TextRange range, const ComposerContent& content) = 0;
    // Replaces the whole text and puts the caret at its end; tells the model nothing.
    virtual void setContent(const ComposerContent& content) = 0;

    // Takes the keyboard focus when the editor is in a window.
    virtual void focus() = 0;
    // The height the editor asks for with the text as it is now, within its limits; absent
    // while it cannot lay out.
    virtual std::optional<double> fittingHeight() = 0;
};

} // namespace Ambrel::UI
