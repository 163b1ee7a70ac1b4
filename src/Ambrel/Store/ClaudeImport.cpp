/*
 * Finds Claude Code sessions on disk that could be imported and describes each one without reading
 * long transcripts whole. The desktop application's records are read first, for their titles and
 * for the ids of earlier sessions to leave out. Each transcript is then opened, a window at its
 * start and, for a long file, one at its end are cut into lines, and a running state gathers the
 * folder, titles and prompts from them. The results are sorted with the newest first. Unreadable
 * folders, files and records are skipped, so one bad entry does not stop the scan.
 */
#include "Ambrel/Store/ClaudeImport.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/container_hash/hash.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace Ambrel::Store::ClaudeImport {

namespace {

using Foundation::UnicodeText::prefixCharacters;
using Platform::readAt;

// The markers are matched against the raw text of a line, before any parsing, so they fit only
// JSON written without spaces around the colon. A prompt that merely quotes one does not match,
// because quotes inside a JSON string are escaped.
constexpr std::string_view cwdMarker = R"("cwd":")";
constexpr std::string_view aiTitleMarker = R"("type":"ai-title")";
constexpr std::string_view customTitleMarker = R"("type":"custom-title")";
constexpr std::string_view toolResultMarker = R"("tool_result")";
constexpr std::string_view reminderOpening = "<system-reminder>";
constexpr std::string_view reminderClosing = "</system-reminder>";

constexpr std::size_t titleCharacters = 60;
constexpr std::size_t firstPromptCharacters = 140;

// Texts that Claude Code writes into user records on the user's behalf.
constexpr std::string_view generatedPromptPrefixes[] = {
    "<command-",
    "<local-command",
    "Caveat:",
    "<system-reminder>",
    "This session is being continued from a previous conversation",
};

} // namespace

std::optional<std::vector<std::filesystem::directory_entry>> entriesOf(const std::filesystem::path& folder)
{
    std::error_code error;
    // Only a folder that cannot be opened gives an absent result. A plain file fails here too,
    // which is how callers skip files where they expect folders. An error later in the walk ends
    // it and keeps the entries found so far.
    std::filesystem::directory_iterator iterator(folder, error);
    if (error)
        return std::nullopt;
    std::vector<std::filesystem::directory_entry> entries;
    for (; iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
        if (error)
            break;
        entries.push_back(*iterator);
    }
    return entries;
}

std::optional<Foundation::Date> modificationDate(const std::filesystem::directory_entry& entry)
{
    std::error_code error;
    const auto written = entry.last_write_time(error);
    if (error)
        return std::nullopt;
    // The file clock's epoch is left to the implementation, so the time is converted to the system
    // clock, which counts from 1970. The seconds keep their fraction.
    const auto sinceEpoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    return Foundation::Date{std::chrono::duration<double>(sinceEpoch).count()};
}

namespace {

std::optional<std::string> wholeFile(const std::filesystem::path& file)
{
    const auto opened = Platform::openRegularFile(file);
    if (!opened)
        return std::nullopt;
    return readAt(opened->descriptor.get(), 0, static_cast<std::size_t>(opened->size));
}

// The lines are views into `text`, which must outlive them. "a\n\nb" gives "a" and "b"; a last
// line without a line feed is included.
std::vector<std::string_view> nonEmptyLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

nlohmann::json parsedLine(std::string_view line)
{
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object, so the callers' `is_object` test covers damaged lines as well.
    return nlohmann::json::parse(line, nullptr, false);
}

// The string after the first "cwd" key. A folder name may hold a quote, a line break or any
// other character JSON escapes, so the string is decoded whole; text that is no JSON string
// there is taken up to the next double quote with escaped slashes plain.
std::optional<std::string> rawCwd(std::string_view line)
{
    const std::size_t marker = line.find(cwdMarker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = marker + cwdMarker.size();
    std::size_t end = start;
    // A backslash skips the character after it, so an escaped quote does not end the string. A
    // backslash at the very end of the line can carry `end` past it, hence the bound check below.
    while (end < line.size() && line[end] != '"')
        end += line[end] == '\\' ? 2 : 1;
    if (end < line.size()) {
        // The slice takes in both quotes, which a JSON string needs. For "cwd":"/a\"b" at the
        // start of a line, `start` is 7 and `end` stops at 12, so 7 characters from position 6 are
        // decoded to /a"b.
        const auto decoded = nlohmann::json::parse(line.substr(start - 1, end - start + 2), nullptr, false);
        if (decoded.is_string())
            return decoded.get<std::string>();
    }
    end = line.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string cwd(line.substr(start, end - start));
    // Dropping the backslash leaves the slash at `slash`, so the search goes on one character
    // later.
    for (std::size_t slash = cwd.find("\\/"); slash != std::string::npos; slash = cwd.find("\\/", slash + 1))
        cwd.erase(slash, 1);
    return cwd;
}

// What the lines of a transcript's windows have shown so far.
struct PeekState {
    std::optional<std::string> cwd;
    std::optional<std::string> aiTitle;
    std::optional<std::string> customTitle;
    std::optional<std::string> firstPrompt;
    std::int64_t messages = 0;

    void take(std::string_view line)
    {
        // The first folder found is kept, whereas a later title replaces an earlier one.
        if (!cwd)
            cwd = rawCwd(line);
        if (line.find(aiTitleMarker) != std::string_view::npos)
            takeAITitle(line);
        if (line.find(customTitleMarker) != std::string_view::npos)
            takeCustomTitle(line);
        // Lines that carry tool results or belong to a side chain are ruled out by text search
        // alone, so they are neither parsed nor counted.
        if (line.find(userTypeMarker) != std::string_view::npos && line.find(toolResultMarker) == std::string_view::npos
            && line.find(sidechainMarker) == std::string_view::npos)
            countUserLine(line);
    }

    void takeAITitle(std::string_view line)
    {
        const auto record = parsedLine(line);
        if (record.is_object())
            if (const auto title = stringMember(record, "aiTitle"))
                aiTitle = std::string(*title);
    }

    void takeCustomTitle(std::string_view line)
    {
        const auto record = parsedLine(line);
        if (!record.is_object())
            return;
        // An empty custom title is ignored and leaves an earlier one in force.
        if (const auto title = stringMember(record, "customTitle"); title && !title->empty())
            customTitle = std::string(*title);
    }

    // Lines before the first prompt count only when they hold it; later ones are not parsed.
    void countUserLine(std::string_view line)
    {
        // Once a prompt is known, further user lines are counted on their markers alone, which
        // saves parsing them. The count is therefore zero exactly as long as there is no first
        // prompt.
        if (firstPrompt) {
            ++messages;
            return;
        }
        const auto record = parsedLine(line);
        if (!record.is_object())
            return;
        if (auto prompt = promptText(record)) {
            firstPrompt = std::move(prompt);
            ++messages;
        }
    }

    const std::optional<std::string>& rawTitle() const
    {
        // A title given by hand outranks the generated one, and the first prompt serves only when
        // neither was seen. The reference is to a member, so the state must outlive it.
        if (customTitle)
            return customTitle;
        return aiTitle ? aiTitle : firstPrompt;
    }
};

std::string firstLineTitle(std::string_view rawTitle)
{
    const auto lines = nonEmptyLines(rawTitle);
    return lines.empty() ? std::string() : prefixCharacters(lines.front(), titleCharacters);
}

std::string withoutReminders(std::string text)
{
    // Each pass removes one closed reminder with its tags, so the text shrinks until none is left:
    // "a<system-reminder>x</system-reminder>b" becomes "ab". A reminder that is never closed stays
    // in the text; when it opens the prompt, isGeneratedPrompt rejects the whole.
    for (;;) {
        const std::size_t opening = text.find(reminderOpening);
        if (opening == std::string::npos)
            return text;
        const std::size_t closing = text.find(reminderClosing, opening + reminderOpening.size());
        if (closing == std::string::npos)
            return text;
        text.erase(opening, closing + reminderClosing.size() - opening);
    }
}

bool isToolResult(const nlohmann::json& block)
{
    return stringMember(block, "type") == "tool_result";
}

// The text of a message's content; absent when the content answers a tool call.
std::optional<std::string> contentText(const nlohmann::json& message)
{
    const auto content = message.find("content");
    if (content == message.end())
        return std::string();
    // Content may be a plain string or a list of blocks. In a list, a text block that begins with
    // a reminder is dropped whole here; reminders elsewhere are cut out later by withoutReminders.
    if (content->is_string())
        return content->get<std::string>();
    if (!isListOfObjects(*content))
        return std::string();
    // One tool result makes the whole message an answer to a tool, even when text blocks stand
    // beside it.
    if (std::any_of(content->begin(), content->end(), isToolResult))
        return std::nullopt;
    std::vector<std::string> pieces;
    for (const auto& block : *content) {
        if (stringMember(block, "type") != "text")
            continue;
        const auto text = stringMember(block, "text");
        if (text && !text->starts_with(reminderOpening))
            pieces.emplace_back(*text);
    }
    return Foundation::UnicodeText::joined(pieces, "\n");
}

bool isGeneratedPrompt(std::string_view text)
{
    return std::any_of(std::begin(generatedPromptPrefixes), std::end(generatedPromptPrefixes),
        [text](std::string_view prefix) { return text.starts_with(prefix); });
}

DesktopSessions readDesktopRecords(const std::vector<std::filesystem::path>& files)
{
    DesktopSessions sessions;
    for (const auto& file : files) {
        const auto content = wholeFile(file);
        if (!content)
            continue;
        const auto record = nlohmann::json::parse(*content, nullptr, false);
        if (!record.is_object())
            continue;
        const auto sessionId = stringMember(record, "cliSessionId");
        const auto title = stringMember(record, "title");
        // A record without both an id and a title is passed over entirely, so its earlier session
        // ids do not hide anything either. The same goes for a title of white space only.
        if (!sessionId || !title)
            continue;
        const auto trimmedTitle = Foundation::UnicodeText::trimmed(*title, Foundation::UnicodeText::Spaces::White);
        if (trimmedTitle.empty())
            continue;
        // When two records name the same session, the one read later wins.
        sessions.infos[std::string(*sessionId)] = DesktopInfo{std::string(trimmedTitle)};
        // A list that is missing or holds anything but strings is ignored as a whole, while the
        // title stored above stays.
        const auto prior = record.find("priorCliSessionIds");
        if (prior == record.end() || !prior->is_array()
            || !std::all_of(prior->begin(), prior->end(), [](const auto& id) { return id.is_string(); }))
            continue;
        for (const auto& id : *prior)
            if (id.get_ref<const std::string&>() != *sessionId)
                sessions.priorIds.insert(id.get<std::string>());
    }
    return sessions;
}

bool isDesktopRecordName(const std::filesystem::path& path)
{
    return path.filename().string().starts_with("local_") && path.extension() == ".json";
}

} // namespace

// The view points into `object`, so it is valid only while that JSON value lives unchanged.
std::optional<std::string_view> stringMember(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

bool isListOfObjects(const nlohmann::json& value)
{
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& element) { return element.is_object(); });
}

std::size_t CandidateHash::operator()(const Candidate& candidate) const
{
    std::size_t seed = 0;
    boost::hash_combine(seed, candidate.id);
    boost::hash_combine(seed, std::filesystem::hash_value(candidate.file));
    boost::hash_combine(seed, candidate.cwd);
    boost::hash_combine(seed, candidate.title);
    boost::hash_combine(seed, candidate.updatedAt.secondsSince1970);
    boost::hash_combine(seed, candidate.messages);
    // Whether there is a first prompt is mixed in apart from its text, so that an absent prompt
    // and an empty one feed different values into the hash.
    boost::hash_combine(seed, candidate.firstPrompt.has_value());
    boost::hash_combine(seed, candidate.firstPrompt.value_or(std::string()));
    boost::hash_combine(seed, candidate.inUse);
    return seed;
}

std::filesystem::path defaultTranscriptsRoot()
{
    return Platform::AppDirectories::home() / ".claude" / "projects";
}

std::filesystem::path defaultDesktopRoot()
{
    return Platform::AppDirectories::home() / "Library" / "Application Support" / "Claude" / "claude-code-sessions";
}

std::vector<Candidate> scan(const std::set<std::string>& excluding, Foundation::Date now,
    const std::filesystem::path& transcriptsRoot, const std::filesystem::path& desktopRoot)
{
    const auto projects = entriesOf(transcriptsRoot);
    if (!projects)
        return {};
    // Read before the transcripts, because a session is left out when any record, in whatever
    // folder, names it as an earlier one.
    const DesktopSessions desktop = desktopSessions(desktopRoot);
    std::vector<Candidate> candidates;
    for (const auto& project : *projects) {
        const auto files = entriesOf(project.path());
        if (!files)
            continue;
        for (const auto& file : *files) {
            if (file.path().extension() != ".jsonl")
                continue;
            // The file name without its extension is the session id, which is matched against the
            // excluded and the earlier ids. Both checks come before the peek, so such files are
            // not opened.
            std::string id = file.path().stem().string();
            if (excluding.contains(id) || desktop.priorIds.contains(id))
                continue;
            auto peeked = peek(file.path());
            if (!peeked)
                continue;
            const auto desktopInfo = desktop.infos.find(id);
            const bool hasDesktopTitle = desktopInfo != desktop.infos.end();
            // A transcript with no title of its own is still offered when the desktop application
            // has one for it.
            if (peeked->title.empty() && !hasDesktopTitle)
                continue;
            // A file whose time cannot be read stays in the list, dated `distantPast`.
            const Foundation::Date updatedAt = modificationDate(file).value_or(Foundation::distantPast);
            // The braces evaluate their parts from left to right. `id` and the peeked strings may
            // be moved out here because the lookups that need them are done.
            candidates.push_back(Candidate{std::move(id), file.path(), std::move(peeked->cwd),
                hasDesktopTitle ? desktopInfo->second.title : std::move(peeked->title), updatedAt, peeked->messages,
                std::move(peeked->firstPrompt), now.secondsSince1970 - updatedAt.secondsSince1970 < inUseSeconds});
        }
    }
    // Newest first; the stable sort leaves sessions of equal date in the order they were found.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate& first, const Candidate& second) { return first.updatedAt > second.updatedAt; });
    return candidates;
}

std::optional<TranscriptPeek> peek(const std::filesystem::path& file)
{
    const auto opened = Platform::openRegularFile(file);
    if (!opened)
        return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(opened->size);
    // Read within the size found now, so that lines appended meanwhile are not mistaken for
    // whole ones.
    const std::string head = readAt(opened->descriptor.get(), 0, static_cast<std::size_t>(std::min<std::uintmax_t>(size, peekWindowBytes)));
    // The tail is read only when the file is longer than two windows, so the windows never overlap
    // and no line is counted twice. A file between one and two windows long is described by its
    // first window alone.
    const std::string tail = size > 2 * peekWindowBytes ? readAt(opened->descriptor.get(), size - peekWindowBytes, peekWindowBytes) : std::string();
    return peekWindows(head, tail, size);
}

std::optional<TranscriptPeek> peekWindows(std::string_view head, std::string_view tail, std::uintmax_t fileSize)
{
    // A window can begin or end in the middle of a multi-byte character, so the bytes are repaired
    // before they are split. The lines below are views into these two strings, which must stay in
    // scope while the state reads them.
    const std::string headText = Foundation::UnicodeText::repairedUTF8(head);
    const std::string tailText = Foundation::UnicodeText::repairedUTF8(tail);
    auto headLines = nonEmptyLines(headText);
    auto tailLines = nonEmptyLines(tailText);
    // Where the file goes on past the head, the last head line may be cut short, and the first
    // tail line may likewise start midway. Both are left out, since half a line could be misread.
    if (fileSize > peekWindowBytes && !headLines.empty())
        headLines.pop_back();
    if (!tail.empty() && !tailLines.empty())
        tailLines.erase(tailLines.begin());

    PeekState state;
    // The head goes before the tail so that the first folder and prompt come from the start of the
    // file and the latest titles from its end. Messages are counted in these windows only, so for
    // a long transcript the number is a lower figure than the whole would give.
    for (const auto line : headLines)
        state.take(line);
    for (const auto line : tailLines)
        state.take(line);

    // Without a folder the session cannot be placed, so the file gives no result at all. A missing
    // title is milder: it gives an empty one, and scan decides.
    if (!state.cwd)
        return std::nullopt;
    const auto& rawTitle = state.rawTitle();
    if (!rawTitle)
        return TranscriptPeek{std::move(*state.cwd), std::string(), 0, std::nullopt};
    std::string title = firstLineTitle(*rawTitle);
    std::optional<std::string> firstPrompt;
    if (state.firstPrompt)
        firstPrompt = prefixCharacters(*state.firstPrompt, firstPromptCharacters);
    return TranscriptPeek{std::move(*state.cwd), std::move(title), state.messages, std::move(firstPrompt)};
}

DesktopSessions desktopSessions(const std::filesystem::path& root)
{
    const auto groups = entriesOf(root);
    if (!groups)
        return {};
    std::vector<std::filesystem::path> records;
    // Records lie two folders below the root. A level that cannot be listed counts as empty, so
    // its neighbours are still read.
    for (const auto& group : *groups)
        for (const auto& folder : entriesOf(group.path()).value_or(std::vector<std::filesystem::directory_entry>{}))
            for (const auto& entry : entriesOf(folder.path()).value_or(std::vector<std::filesystem::directory_entry>{}))
                if (isDesktopRecordName(entry.path()))
                    records.push_back(entry.path());
    return readDesktopRecords(records);
}

std::optional<std::string> promptText(const nlohmann::json& record)
{
    if (!record.is_object())
        return std::nullopt;
    // Only a real boolean true marks the record as meta; a missing or differently typed member
    // does not.
    if (const auto meta = record.find("isMeta"); meta != record.end() && meta->is_boolean() && meta->get<bool>())
        return std::nullopt;
    const auto message = record.find("message");
    if (message == record.end() || !message->is_object())
        return std::nullopt;
    const auto text = contentText(*message);
    if (!text)
        return std::nullopt;
    // Reminders are removed before trimming so that the white space they leave behind goes too: a
    // closed reminder followed by a line break and "Fix it" gives "Fix it". The test for generated
    // prefixes comes last, as it looks at how the remaining text begins.
    const std::string cleaned = withoutReminders(*text);
    const auto prompt = Foundation::UnicodeText::trimmed(cleaned, Foundation::UnicodeText::Spaces::White);
    if (prompt.empty() || isGeneratedPrompt(prompt))
        return std::nullopt;
    return std::string(prompt);
}

} // namespace Ambrel::Store::ClaudeImport
