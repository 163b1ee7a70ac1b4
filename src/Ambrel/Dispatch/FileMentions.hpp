#pragma once

#include "AmbrelProtocol/PromptInput.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Dispatch {

// How paths are brought to one form before they are compared: on this computer through the
// file system (links resolved, "." and ".." removed), inside a VM by their text alone.
enum class PathForm { Canonical, Lexical };

// The mentions whose paths lie in one of `folders` (or are one), in their order and unchanged.
// A path reaches a folder only at a component boundary, so "/a/proj-old" is not inside
// "/a/proj". No list when none is kept, also when `folders` is empty. Never throws.
std::optional<std::vector<AmbrelProtocol::PromptInput::FileMention>> fileMentions(
    const std::optional<std::vector<AmbrelProtocol::PromptInput::FileMention>>& mentions,
    const std::vector<std::string>& folders, PathForm form = PathForm::Canonical);

} // namespace Ambrel::Dispatch
