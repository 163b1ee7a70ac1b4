/*
 * Stands in for the composer's editor so that ComposerState can be tested without a window. The
 * document attaches itself to the state it is given and keeps text, chips, caret and undo history
 * in memory. Edits go through replace, which records the previous version but doesn't notify the
 * state; the methods that play the user do so afterwards.
 */
#pragma once

#include "Ambrel/UIModels/Composer/ComposerDocument.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace UITest {

// A composer's editor without a window: the text as UTF-16 units with the chip of each U+FFFC,
// a caret, an undo history and a height the test sets. `type` and `moveCaret` are the user.
class InMemoryComposerDocument : public Ambrel::UI::ComposerDocument {
public:
    using ComposerContent = Ambrel::UI::ComposerContent;
    using TextRange = Ambrel::UI::TextRange;

    // The state is kept by reference and used again in the destructor, so it must outlive the
    // document.
    explicit InMemoryComposerDocument(Ambrel::UI::ComposerState& state)
        : state_(state)
    {
        state_.attach(this);
    }
    ~InMemoryComposerDocument() override { state_.detach(this); }

    std::u16string text() const override { return text_; }

    ComposerContent content() const override
    {
        // Neighbouring plain units are joined into one run, while each chip gets a run of its own:
        // "ab", a chip and "c" give three runs.
        ComposerContent runs;
        for (std::size_t index = 0; index < text_.size(); ++index) {
            if (chips_[index]) {
                runs.push_back(Ambrel::UI::ComposerRun::of(chips_[index]));
            } else if (runs.empty() || runs.back().chip) {
                runs.push_back(Ambrel::UI::ComposerRun::plain(std::u16string(1, text_[index])));
            } else {
                runs.back().text += text_[index];
            }
        }
        return runs;
    }

    TextRange selection() const override { return {caret_, 0}; }

    void replace(TextRange range, const ComposerContent& content) override
    {
        // Saved before the change, so undo brings back the text, chips and caret as they were.
        history_.push_back({text_, chips_, caret_});
        std::u16string text;
        std::vector<Ambrel::UI::MentionChipRef> chips;
        for (const auto& run : content) {
            text += run.text;
            // One entry for each unit of the run, empty for plain text, which keeps chips_ as long
            // as text_.
            chips.insert(chips.end(), run.text.size(), run.chip);
        }
        text_.replace(range.location, range.length, text);
        // The range must lie within the text; it is applied to both sequences alike.
        chips_.erase(chips_.begin() + range.location, chips_.begin() + range.location + range.length);
        chips_.insert(chips_.begin() + range.location, chips.begin(), chips.end());
        caret_ = range.location + static_cast<int>(text.size());
    }

    void setContent(const ComposerContent& content) override
    {
        text_.clear();
        chips_.clear();
        caret_ = 0;
        replace({0, 0}, content);
        // replace has just recorded an entry; dropping it keeps undo from going back past the new
        // content.
        history_.clear();
    }

    void focus() override { ++focusCount; }
    std::optional<double> fittingHeight() override { return height; }

    // The user types at the caret.
    void type(const std::u16string& typed)
    {
        replace({caret_, 0}, {Ambrel::UI::ComposerRun::plain(typed)});
        state_.textDidChange();
    }
    void type(Ambrel::UI::MentionChipRef chip)
    {
        replace({caret_, 0}, {Ambrel::UI::ComposerRun::of(std::move(chip))});
        state_.textDidChange();
    }
    // The user puts the caret somewhere; the editor re-reads the trigger.
    void moveCaret(int caret)
    {
        caret_ = caret;
        state_.updateTrigger();
    }
    void undo()
    {
        // With nothing to undo the state isn't notified either.
        if (history_.empty())
            return;
        std::tie(text_, chips_, caret_) = history_.back();
        history_.pop_back();
        state_.textDidChange();
    }

    std::optional<double> height = 22;
    int focusCount = 0;

private:
    Ambrel::UI::ComposerState& state_;
    std::u16string text_;
    // Parallel to text_: the entry at an index is the chip of that unit, or empty for plain text.
    std::vector<Ambrel::UI::MentionChipRef> chips_;
    int caret_ = 0;
    std::vector<std::tuple<std::u16string, std::vector<Ambrel::UI::MentionChipRef>, int>> history_;
};

} // namespace UITest
