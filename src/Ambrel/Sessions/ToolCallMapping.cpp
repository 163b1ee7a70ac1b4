/*
 * Folds successive reports of one tool call into a single timeline item. A report may carry only
 * some fields, so mapToolCall starts from the earlier item and overwrites just what the report
 * supplies. The subject is sought in the raw input first and in the locations second, and file
 * paths pass through displayPath on their way to the screen. That shown path is also the key by
 * which diffs replace one another, both in the item and in the caller's map for the turn, so calls
 * that share the map must use the same root.
 */
#include "Ambrel/Sessions/ToolCallMapping.hpp"

#include "Ambrel/Store/LineDiff.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <variant>

namespace Ambrel::Sessions {

using AmbrelProtocol::ToolCallItem;
using Foundation::JSONValue;
using Foundation::UnicodeText::abbreviated;

namespace {

std::string markdownLink(const ACP::ContentBlock::ResourceLink& link)
{
    return "[" + (link.name.empty() ? link.uri : link.name) + "](" + link.uri + ")";
}

// The root gets a closing slash before the comparison, so that only whole folder names match: with
// root /a/b, the path /a/b/c.txt gives c.txt, while /a/bc.txt and /a/b itself give nothing.
std::optional<std::string> relativeTo(std::string_view path, std::string root)
{
    if (root.empty() || root.back() != '/')
        root += '/';
    if (!path.starts_with(root))
        return std::nullopt;
    return std::string(path.substr(root.size()));
}

// Symbolic links resolved where the path exists; the rest standardised.
std::string resolvedPath(const std::string& path)
{
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    // When the file system refuses the lookup, the path is tidied as text alone, so that the
    // caller still has something to compare.
    if (error)
        return std::filesystem::path(path).lexically_normal().string();
    return resolved.string();
}

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key)
{
    auto member = object[key];
    return member ? member->stringValue() : std::nullopt;
}

// The string elements of an array member joined with spaces; absent when the member is no array.
std::optional<std::string> joinedArrayMember(const JSONValue& object, std::string_view key)
{
    auto member = object[key];
    auto elements = member ? member->arrayValue() : std::nullopt;
    if (!elements)
        return std::nullopt;
    std::vector<std::string> words;
    for (const auto& element : *elements)
        if (auto word = element.stringValue())
            words.push_back(std::move(*word));
    return Foundation::UnicodeText::joined(words, " ");
}

// String forms of both keys are tried before array forms. An array of "git" and "status" gives
// "git status"; one that joins to nothing counts as no command, which lets the caller go on to the
// paths.
std::optional<std::string> commandOf(const JSONValue& input)
{
    if (auto command = stringMember(input, "command"))
        return command;
    if (auto command = stringMember(input, "cmd"))
        return command;
    auto joined = joinedArrayMember(input, "command");
    if (!joined)
        joined = joinedArrayMember(input, "cmd");
    if (!joined || joined->empty())
        return std::nullopt;
    return joined;
}

std::optional<std::string> inputSubject(const JSONValue& input, const std::string& root)
{
    if (auto command = commandOf(input))
        return abbreviated(*command, ToolCallItem::maxCommandSubjectCharacters);
    // The order of the keys decides: an input with both a path and a pattern, as a search may
    // have, shows the path.
    for (const char* key : {"file_path", "path", "notebook_path"})
        if (auto path = stringMember(input, key))
            return displayPath(*path, root);
    for (const char* key : {"pattern", "query", "url", "description"})
        if (auto term = stringMember(input, key))
            return abbreviated(*term, ToolCallItem::maxSearchSubjectCharacters);
    return std::nullopt;
}

AmbrelProtocol::ToolState toolState(ACP::ToolCallStatus status)
{
    switch (status) {
    case ACP::ToolCallStatus::Pending:
        return AmbrelProtocol::ToolState::Pending;
    case ACP::ToolCallStatus::InProgress:
        return AmbrelProtocol::ToolState::Running;
    case ACP::ToolCallStatus::Completed:
        return AmbrelProtocol::ToolState::Completed;
    case ACP::ToolCallStatus::Failed:
        return AmbrelProtocol::ToolState::Failed;
    }
    return AmbrelProtocol::ToolState::Pending;
}

// Only an input with a command has a purpose. Without a command, inputSubject may already use the
// description as the subject, and it would appear twice.
std::optional<std::string> purposeOf(const std::optional<JSONValue>& rawInput)
{
    if (!rawInput || !(*rawInput)["command"])
        return std::nullopt;
    auto description = stringMember(*rawInput, "description");
    if (!description || description->empty())
        return std::nullopt;
    return abbreviated(*description, ToolCallItem::maxPurposeCharacters);
}

void mergeContent(ToolCallItem& item, const std::vector<ACP::ToolCallContent>& content, const std::string& root,
    std::map<std::string, AmbrelProtocol::FileDiff>& turnDiffs)
{
    std::vector<std::string> parts;
    for (const auto& element : content) {
        if (const auto* shown = std::get_if<ACP::ToolCallContent::Content>(&element.value)) {
            if (auto text = contentText(shown->content))
                parts.push_back(std::move(*text));
            continue;
        }
        const auto* diff = std::get_if<ACP::ToolCallContent::Diff>(&element.value);
        if (!diff)
            continue;
        std::string path = displayPath(diff->path, root);
        auto fileDiff = Store::LineDiff::fileDiff(path, diff->oldText, diff->newText,
            AmbrelProtocol::FileDiff::maxPatchBytes);
        // A newer diff for the same shown path takes the place of the earlier one and moves to the
        // end, so repeated reports do not pile up.
        std::erase_if(item.diffs, [&path](const auto& earlier) { return earlier.path == path; });
        item.diffs.push_back(fileDiff);
        turnDiffs[path] = std::move(fileDiff);
    }
    // Text replaces the earlier output as a whole rather than extending it; content that holds
    // only diffs leaves that output standing.
    if (!parts.empty())
        item.output = abbreviated(Foundation::UnicodeText::joined(parts, "\n"), ToolCallItem::maxOutputCharacters);
}

} // namespace

std::optional<std::string> contentText(const ACP::ContentBlock& block)
{
    if (const auto* text = std::get_if<ACP::ContentBlock::Text>(&block.value))
        return text->text;
    if (const auto* link = std::get_if<ACP::ContentBlock::ResourceLink>(&block.value))
        return markdownLink(*link);
    return std::nullopt;
}

std::string displayPath(const std::string& path, const std::string& root)
{
    if (auto relative = relativeTo(path, root))
        return *relative;
    // Catches a path and a root that name the same folder differently: if /link points to /data,
    // root /link/p and path /data/p/a.txt give a.txt. It reads the file system, so the plain
    // comparison goes first.
    if (auto relative = relativeTo(resolvedPath(path), resolvedPath(root)))
        return *relative;
    std::string home = Platform::AppDirectories::home().string();
    // The prefix test below expects a slash right after the home path, so closing slashes must go;
    // a home of "/" is kept.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (path == home)
        return "~";
    // With home /home/u, the path /home/u/x becomes ~/x, but /home/u2/x stays whole because the
    // character after the prefix is no slash.
    if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
        std::string shown = "~";
        shown.append(path, home.size());
        return shown;
    }
    return path;
}

std::optional<std::string> toolSubject(const std::optional<JSONValue>& rawInput,
    const std::optional<std::vector<ACP::ToolCallLocation>>& locations, const std::string& root)
{
    if (rawInput)
        if (auto subject = inputSubject(*rawInput, root))
            return subject;
    if (!locations || locations->empty())
        return std::nullopt;
    const auto& first = locations->front();
    std::string subject = displayPath(first.path, root);
    if (first.line) {
        subject += ':';
        subject += std::to_string(*first.line);
    }
    return subject;
}

ToolCallItem mapToolCall(const std::optional<ToolCallItem>& existing, const ACP::ToolCallFields& fields,
    const std::string& root, std::map<std::string, AmbrelProtocol::FileDiff>& turnDiffs)
{
    ToolCallItem item;
    if (existing) {
        item = *existing;
    } else {
        item.toolCallId = fields.toolCallId;
        item.title = fields.title.value_or(untitledToolCall);
    }
    // An empty title in a later report does not wipe out the one already shown.
    if (fields.title && !fields.title->empty())
        item.title = *fields.title;
    // A kind without a matching category becomes Other, even if the item had a more precise one.
    if (fields.kind)
        item.category = AmbrelProtocol::toolCategoryFromWire(ACP::rawValue(*fields.kind))
                            .value_or(AmbrelProtocol::ToolCategory::Other);
    if (fields.status)
        item.state = toolState(*fields.status);
    // A report without input or locations, such as a mere change of status, yields no subject and
    // so keeps the earlier one.
    if (auto subject = toolSubject(fields.rawInput, fields.locations, root))
        item.subject = std::move(subject);
    if (auto purpose = purposeOf(fields.rawInput))
        item.purpose = std::move(purpose);
    if (fields.content && !fields.content->empty())
        mergeContent(item, *fields.content, root, turnDiffs);
    return item;
}

} // namespace Ambrel::Sessions
