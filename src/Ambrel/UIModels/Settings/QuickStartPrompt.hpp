#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "AmbrelProtocol/PromptInput.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// A task tag that the composer attaches to a message; it carries instructions for the agent
// while the typed text stays as typed. Tags are identified by their raw values everywhere.
enum class QuickStartPrompt { Code, Summarize, Brainstorm, Analyze, IosTesting };

// Every tag in the order of every tag row.
inline constexpr std::array<QuickStartPrompt, 5> allQuickStartPrompts{
    QuickStartPrompt::Code, QuickStartPrompt::Summarize, QuickStartPrompt::Brainstorm, QuickStartPrompt::Analyze,
    QuickStartPrompt::IosTesting};

// "code", "summarize", "brainstorm", "analyze" or "iosTesting".
std::string rawValue(QuickStartPrompt prompt);

// The tag of exactly one of the five raw values, compared case-sensitively; absent for any
// other text. Called as fromRawValue<QuickStartPrompt>(text).
template <typename Enum>
std::optional<Enum> fromRawValue(std::string_view text);
template <>
std::optional<QuickStartPrompt> fromRawValue<QuickStartPrompt>(std::string_view text);

// The display title, such as "Write code".
std::string title(QuickStartPrompt prompt);
AdaptiveColor tint(QuickStartPrompt prompt);

// The built-in template, without the closing block.
std::string defaultTemplate(QuickStartPrompt prompt);
// The built-in template followed by the closing block that every tag shares, which ends with
// the line the user's message answers and one line feed.
std::string defaultInstructions(QuickStartPrompt prompt);

// The user-defaults key of this computer's override: "QuickStartPrompt.custom." + raw value.
std::string customKey(QuickStartPrompt prompt);

// The instructions in force: the stored override exactly as stored when it holds more than
// white space and line breaks, else the default instructions. Never fails.
std::string instructions(QuickStartPrompt prompt, const Platform::UserDefaults& defaults);

// "ambrel://prompt/" + raw value.
std::string promptURI(QuickStartPrompt prompt);

// The reference the composer attaches: "//" + title, the prompt URI and the instructions in
// force at this moment.
AmbrelProtocol::PromptInput::Reference reference(QuickStartPrompt prompt, const Platform::UserDefaults& defaults);

// The first tag, in tag order, whose URI one of the references carries; absent when none does.
std::optional<QuickStartPrompt> promptOf(const std::vector<AmbrelProtocol::PromptInput::Reference>& references);

} // namespace Ambrel::UI
