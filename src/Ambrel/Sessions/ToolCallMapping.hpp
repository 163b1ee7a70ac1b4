#pragma once

// How the agent's reports of a tool call become the timeline's tool item: the merged fields,
// the subject line and the paths as shown. Pure apart from reading the home folder and
// resolving symbolic links.

#include "ACP/ContentBlock.hpp"
#include "ACP/ToolCallFields.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/JSONValue.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Sessions {

// The title of a tool call the agent gave none.
inline constexpr const char* untitledToolCall = "Tool call";

// The text a content block shows: a text block's text, a resource link as a Markdown link of
// its name (its URI when the name is empty); absent for every other block.
std::optional<std::string> contentText(const ACP::ContentBlock& block);

// A path relative to the root when it lies inside it (also after resolving symbolic links in
// both), else "~" and the rest when it lies in the home folder, else unchanged.
std::string displayPath(const std::string& path, const std::string& root);

// The subject line of a tool call: its command (cut to 400 characters), else its file path as
// shown, else its search term, address or description (cut to 300), else its first location
// with ":" and the line when it has one. Absent when nothing gives one.
std::optional<std::string> toolSubject(const std::optional<Foundation::JSONValue>& rawInput,
    const std::optional<std::vector<ACP::ToolCallLocation>>& locations, const std::string& root);

// Merges reported fields into the item (a new one when `existing` is absent): title, category,
// state, subject, purpose, output text and line diffs; the decision is never touched. Every
// diff is also recorded in `turnDiffs` under its path as shown, the last one for a path winning.
AmbrelProtocol::ToolCallItem mapToolCall(const std::optional<AmbrelProtocol::ToolCallItem>& existing,
    const ACP::ToolCallFields& fields, const std::string& root,
    std::map<std::string, AmbrelProtocol::FileDiff>& turnDiffs);

} // namespace Ambrel::Sessions
