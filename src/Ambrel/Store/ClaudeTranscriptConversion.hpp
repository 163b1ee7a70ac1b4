#pragma once

#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/Date.hpp"
#include "Platform/AppDirectories.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Turns one Claude Code transcript into the timeline items of a new session: the user's
// prompts open turns "imp-1", "imp-2", ... and the agent's replies and tool calls follow them.
namespace Ambrel::Store::ClaudeImport {

struct LoadedTranscript {
    // Oldest first, `rev` numbered from 1.
    std::vector<AmbrelProtocol::TimelineItem> items;
    // The time of the first accepted record, whether or not it gave an item.
    std::optional<Foundation::Date> firstDate;
};

// The state of one transcript while its lines are converted, oldest first.
class TranscriptConversion {
public:
    // `now` dates records without a readable time; paths under `home` are shown from "~".
    TranscriptConversion(std::string cwd, Foundation::Date now, std::filesystem::path home);

    // Adds what one transcript line holds: a prompt, reply texts and tool calls. Side-chain
    // lines, lines of other types and lines that do not parse are ignored.
    void convertRecord(std::string_view line);

    const std::vector<AmbrelProtocol::TimelineItem>& items() const { return items_; }
    const std::optional<Foundation::Date>& firstDate() const { return firstDate_; }

    // The last `limit` items, numbered `rev` 1, 2, ... in order, and the first date.
    LoadedTranscript finish(std::size_t limit) &&;

private:
    void convertUser(const nlohmann::json& record, const std::string& uuid, Foundation::Date createdAt);
    void convertAgent(const nlohmann::json& record, const std::string& uuid, Foundation::Date createdAt);
    void addToolCall(const nlohmann::json& block, Foundation::Date createdAt);
    void append(std::string id, Foundation::Date createdAt, AmbrelProtocol::TimelineBody body);
    std::string uniqueId(std::string id);
    bool canJoin(const std::optional<std::string_view>& messageId) const;

    std::string cwd_;
    Foundation::Date now_;
    std::filesystem::path home_;
    std::vector<AmbrelProtocol::TimelineItem> items_;
    // Every item identifier given so far, with the last suffix number tried after it.
    std::unordered_map<std::string, int> usedIds_;
    std::int64_t turn_ = 0;
    // The agent message whose text the last agent item holds; later text of it joins the item.
    std::optional<std::string> lastAgentMessageId_;
    std::optional<Foundation::Date> firstDate_;
};

// Reads and converts the whole transcript, keeping its last `limit` items. A file that cannot
// be opened gives no items and no first date.
LoadedTranscript load(const std::filesystem::path& file, std::string cwd, std::size_t limit,
    Foundation::Date now = Foundation::Date::now(),
    std::filesystem::path home = Platform::AppDirectories::home());

// Calls `handle` for every line of the file in order, read in 1 MiB chunks: each run of bytes up
// to a line feed, without it, ill-formed UTF-8 replaced. A carriage return stays; empty lines
// are passed on; the rest after the last line feed is the last line. No lines when the file
// cannot be opened.
void forEachLine(const std::filesystem::path& file, const std::function<void(std::string_view)>& handle);

// The category of a Claude Code tool, by its exact name; `Other` for names it does not know.
AmbrelProtocol::ToolCategory toolCategory(std::string_view name);

// What a tool call acts on: its path (relative inside `cwd`, else from "~" inside `home`), or
// else its command, pattern, address, query or description cut to 300 characters.
std::optional<std::string> toolSubject(const nlohmann::json& input, std::string_view cwd, const std::filesystem::path& home);

} // namespace Ambrel::Store::ClaudeImport
