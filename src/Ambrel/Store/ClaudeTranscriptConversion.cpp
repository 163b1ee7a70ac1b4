/*
 * Turns a transcript's lines into timeline items. load passes each line from forEachLine to
 * convertRecord, which filters on the raw text, parses, and hands the record to convertUser or
 * convertAgent. Prompts, replies and tool calls all enter the list through append, which stamps
 * the current turn and makes the identifier unique. The turn number and the last agent message
 * carry over from record to record, so lines must arrive in file order. finish comes last, because
 * it moves the items out.
 */
#include "Ambrel/Store/ClaudeTranscriptConversion.hpp"

#include "Ambrel/Store/ClaudeImport.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Ambrel::Store::ClaudeImport {

namespace {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::ToolCategory;

constexpr std::string_view assistantTypeMarker = R"("type":"assistant")";
constexpr std::size_t chunkBytes = 1'048'576;
constexpr std::size_t subjectCharacters = 300;

constexpr std::pair<std::string_view, ToolCategory> toolCategories[] = {
    {"Read", ToolCategory::Read},
    {"NotebookRead", ToolCategory::Read},
    {"Write", ToolCategory::Edit},
    {"Edit", ToolCategory::Edit},
    {"MultiEdit", ToolCategory::Edit},
    {"NotebookEdit", ToolCategory::Edit},
    {"Bash", ToolCategory::Execute},
    {"BashOutput", ToolCategory::Execute},
    {"KillShell", ToolCategory::Execute},
    {"Grep", ToolCategory::Search},
    {"Glob", ToolCategory::Search},
    {"LS", ToolCategory::Search},
    {"WebFetch", ToolCategory::Fetch},
    {"WebSearch", ToolCategory::Fetch},
};

constexpr const char* pathKeys[] = {"file_path", "notebook_path", "path"};
constexpr const char* textKeys[] = {"command", "pattern", "url", "query", "description"};

// The markers match only JSON written without a space after the colon. Quotes inside a JSON string
// are escaped, so a prompt that merely quotes a marker does not match.
bool isConvertible(std::string_view line)
{
    return (line.find(userTypeMarker) != std::string_view::npos || line.find(assistantTypeMarker) != std::string_view::npos)
        && line.find(sidechainMarker) == std::string_view::npos;
}

// Transcript times carry fractions of a second; one without is treated as unreadable.
std::optional<Foundation::Date> recordDate(const nlohmann::json& record)
{
    // Zero-based: in "2024-05-01T10:20:30.123Z" index 19 is the point, while in
    // "2024-05-01T10:20:30Z" it is "Z", so convertRecord dates that record with now_.
    constexpr std::size_t fractionPoint = 19; // After "yyyy-MM-ddTHH:mm:ss".
    const auto timestamp = stringMember(record, "timestamp");
    if (!timestamp || timestamp->size() <= fractionPoint || (*timestamp)[fractionPoint] != '.')
        return std::nullopt;
    return Foundation::Date::fromRFC3339(*timestamp);
}

bool isBlank(std::string_view text)
{
    return Foundation::UnicodeText::trimmed(text, Foundation::UnicodeText::Spaces::White).empty();
}

// The path with the home folder written as "~".
std::string abbreviatedHome(std::string_view path, const std::filesystem::path& home)
{
    std::string_view homeText = home.native();
    while (homeText.size() > 1 && homeText.ends_with('/'))
        homeText.remove_suffix(1);
    if (homeText.size() <= 1 || !path.starts_with(homeText))
        return std::string(path);
    const std::string_view rest = path.substr(homeText.size());
    // Keeps a sibling folder from matching: with home "/home/u", "/home/u/a" becomes "~/a", but
    // "/home/u2/a" leaves "2/a" here and is returned whole.
    if (!rest.empty() && rest.front() != '/')
        return std::string(path);
    return "~" + std::string(rest);
}

// "imp-a-" and the record's identifier for its first reply, with "-2", "-3", ... for later ones.
std::string agentItemId(const std::string& uuid, int ordinal)
{
    return "imp-a-" + uuid + (ordinal > 1 ? "-" + std::to_string(ordinal) : "");
}

// The view is good only during the call, since forEachLine erases and refills the buffer behind
// it; a handler must copy what it keeps.
void passLine(std::string_view bytes, const std::function<void(std::string_view)>& handle)
{
    if (Foundation::UnicodeText::isValidUTF8(bytes))
        handle(bytes);
    else
        handle(Foundation::UnicodeText::repairedUTF8(bytes));
}

} // namespace

TranscriptConversion::TranscriptConversion(std::string cwd, Foundation::Date now, std::filesystem::path home)
    : cwd_(std::move(cwd))
    , now_(now)
    , home_(std::move(home))
{
}

void TranscriptConversion::convertRecord(std::string_view line)
{
    if (!isConvertible(line))
        return;
    // With exceptions turned off, malformed text gives a discarded value, which the object check
    // below turns away.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object())
        return;
    const Foundation::Date createdAt = recordDate(record).value_or(now_);
    if (!firstDate_)
        firstDate_ = createdAt;
    const auto recordUUID = stringMember(record, "uuid");
    const std::string uuid = recordUUID ? std::string(*recordUUID) : Foundation::newUUIDText();
    if (stringMember(record, "type") == "user")
        convertUser(record, uuid, createdAt);
    else
        convertAgent(record, uuid, createdAt);
}

// Trims before numbering: five items with a limit of 3 lose the first two, and the rest get rev 1,
// 2, 3. Turn names are not renumbered, and the first date may belong to a dropped item.
LoadedTranscript TranscriptConversion::finish(std::size_t limit) &&
{
    if (items_.size() > limit)
        items_.erase(items_.begin(), items_.end() - static_cast<std::ptrdiff_t>(limit));
    std::int64_t rev = 0;
    for (auto& item : items_)
        item.rev = ++rev;
    return LoadedTranscript{std::move(items_), firstDate_};
}

void TranscriptConversion::convertUser(const nlohmann::json& record, const std::string& uuid, Foundation::Date createdAt)
{
    auto prompt = promptText(record);
    if (!prompt)
        return;
    // Counted only once a prompt is accepted, so tool results stay in the running turn. Items
    // before the first prompt belong to "imp-0".
    ++turn_;
    lastAgentMessageId_.reset();
    append("imp-u-" + uuid, createdAt, TimelineBody{TimelineBody::User{std::move(*prompt), {}, {}}});
}

void TranscriptConversion::convertAgent(const nlohmann::json& record, const std::string& uuid, Foundation::Date createdAt)
{
    const auto message = record.find("message");
    if (message == record.end() || !message->is_object())
        return;
    const auto content = message->find("content");
    if (content == message->end() || !isListOfObjects(*content))
        return;
    const auto messageId = stringMember(*message, "id");
    // A record may hold several separate replies (text around a tool call); each after the
    // first gets a suffix so that item identifiers stay unique.
    int agentItems = 0;
    for (const auto& block : *content) {
        const auto type = stringMember(block, "type");
        if (type == "tool_use") {
            addToolCall(block, createdAt);
            continue;
        }
        // Blocks of other kinds are dropped without ending a reply: texts of the same message on
        // either side of one still join.
        if (type != "text")
            continue;
        const auto text = stringMember(block, "text");
        if (!text || isBlank(*text))
            continue;
        // Texts "a" and "b" of one message, even from two records, become one item "ab" with the
        // first record's identifier and time. A tool call between them ends the item, so the later
        // text starts a new one.
        if (canJoin(messageId))
            std::get<TimelineBody::Agent>(items_.back().body.value).text.append(*text);
        else
            append(agentItemId(uuid, ++agentItems), createdAt, TimelineBody{TimelineBody::Agent{std::string(*text)}});
        // Cleared when the message has no identifier, so such texts are never joined.
        lastAgentMessageId_ = messageId ? std::optional<std::string>(*messageId) : std::nullopt;
    }
}

// convertAgent relies on this check before it takes the last item as an agent reply; std::get
// would throw on any other kind.
bool TranscriptConversion::canJoin(const std::optional<std::string_view>& messageId) const
{
    return messageId && lastAgentMessageId_ == *messageId && !items_.empty()
        && std::holds_alternative<TimelineBody::Agent>(items_.back().body.value);
}

void TranscriptConversion::addToolCall(const nlohmann::json& block, Foundation::Date createdAt)
{
    // Static because input below is a reference and needs an object that outlives the expression.
    static const nlohmann::json noInput = nlohmann::json::object();
    const auto inputMember = block.find("input");
    const nlohmann::json& input = inputMember != block.end() && inputMember->is_object() ? *inputMember : noInput;
    const std::string name(stringMember(block, "name").value_or("Tool"));
    const auto callId = stringMember(block, "id");

    AmbrelProtocol::ToolCallItem call;
    call.toolCallId = callId ? std::string(*callId) : Foundation::newUUIDText();
    call.title = name;
    call.category = toolCategory(name);
    // Tool results give no items of their own, so a call is marked completed whatever its result
    // was.
    call.state = AmbrelProtocol::ToolState::Completed;
    call.subject = toolSubject(input, cwd_, home_);
    if (name == "Bash")
        if (const auto description = stringMember(input, "description"))
            call.purpose = std::string(*description);
    // Built before the call is moved: arguments are evaluated in no fixed order, so inside the
    // append call toolCallId could already be empty.
    std::string itemId = "imp-t-" + call.toolCallId;
    append(std::move(itemId), createdAt, TimelineBody{TimelineBody::Tool{std::move(call)}});
    lastAgentMessageId_.reset();
}

void TranscriptConversion::append(std::string id, Foundation::Date createdAt, AmbrelProtocol::TimelineBody body)
{
    // The 0 is a placeholder for rev, which finish fills in.
    items_.push_back(AmbrelProtocol::TimelineItem{
        uniqueId(std::move(id)), 0, "imp-" + std::to_string(turn_), createdAt, std::move(body)});
}

// A transcript can repeat an identifier, a tool call's among them: the first item keeps it and
// later ones take "-2", "-3", ... after it, skipping any that is taken.
std::string TranscriptConversion::uniqueId(std::string id)
{
    const auto [entry, fresh] = usedIds_.try_emplace(id, 1);
    if (fresh)
        return id;
    // The reference survives the insertions below, as a rehash of an unordered_map invalidates
    // iterators but not references. Three items "x" become "x", "x-2", "x-3"; the stored number
    // lets the next search go on from there.
    for (int& ordinal = entry->second;;) {
        std::string candidate = id + "-" + std::to_string(++ordinal);
        if (usedIds_.try_emplace(candidate, 1).second)
            return candidate;
    }
}

LoadedTranscript load(const std::filesystem::path& file, std::string cwd, std::size_t limit, Foundation::Date now,
    std::filesystem::path home)
{
    TranscriptConversion conversion(std::move(cwd), now, std::move(home));
    forEachLine(file, [&conversion](std::string_view line) { conversion.convertRecord(line); });
    return std::move(conversion).finish(limit);
}

void forEachLine(const std::filesystem::path& file, const std::function<void(std::string_view)>& handle)
{
    const auto opened = Platform::openRegularFile(file);
    if (!opened)
        return;
    std::string buffer;
    for (;;) {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + chunkBytes);
        const ssize_t got = ::read(opened->descriptor.get(), buffer.data() + kept, chunkBytes);
        // An interrupted read is retried, but the added room must go first, or its zero bytes
        // would count as part of the line.
        if (got < 0 && errno == EINTR) {
            buffer.resize(kept);
            continue;
        }
        // Any other read error counts as no bytes and ends the loop like the end of the file;
        // lines already passed on stand.
        buffer.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got <= 0)
            break;
        std::size_t lineStart = 0;
        // Only the new bytes can hold the line feed that ends the unfinished line.
        for (std::size_t end = buffer.find('\n', kept); end != std::string::npos; end = buffer.find('\n', lineStart)) {
            passLine(std::string_view(buffer).substr(lineStart, end - lineStart), handle);
            lineStart = end + 1;
        }
        // Keeps the unfinished line for the next chunk: "ab" followed by "c\nd" passes on "abc"
        // and leaves "d". A line longer than a chunk grows the buffer until its line feed arrives.
        buffer.erase(0, lineStart);
    }
    if (!buffer.empty())
        passLine(buffer, handle);
}

AmbrelProtocol::ToolCategory toolCategory(std::string_view name)
{
    for (const auto& [toolName, category] : toolCategories)
        if (toolName == name)
            return category;
    return ToolCategory::Other;
}

std::optional<std::string> toolSubject(const nlohmann::json& input, std::string_view cwd, const std::filesystem::path& home)
{
    // The first key holding a string wins, and paths go before texts: a search with both "pattern"
    // and "path" shows its path.
    for (const char* key : pathKeys) {
        const auto path = stringMember(input, key);
        if (!path)
            continue;
        // The closing slash keeps "/w/app2/a.c" from counting as inside "/w/app", while
        // "/w/app/src/a.c" becomes "src/a.c". The comparison is purely textual; ".." is not
        // resolved.
        const std::string folderPrefix = cwd.ends_with('/') ? std::string(cwd) : std::string(cwd) + "/";
        if (path->starts_with(folderPrefix))
            return std::string(path->substr(folderPrefix.size()));
        return abbreviatedHome(*path, home);
    }
    for (const char* key : textKeys)
        if (const auto text = stringMember(input, key))
            return Foundation::UnicodeText::prefixCharacters(*text, subjectCharacters);
    return std::nullopt;
}

} // namespace Ambrel::Store::ClaudeImport
