/*
 * Rewrites a sync error's text so that what the user can act on comes first. The text is split
 * into lines, and one that opens as a conflict with a path on its second line becomes a single
 * sentence with that path and a count. Any other text is joined into one line, its absolute paths
 * are shortened, and then a known system cause is moved ahead of the clause it ends. The functions
 * keep no state between calls.
 */
#include "Ambrel/UIModels/Workspace/SyncErrorSentence.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace Ambrel::UI::SyncErrorSentence {

namespace {

constexpr std::string_view conflictOpening = "Both sides changed ";
constexpr std::string_view heldEnding = " Your message is kept and sent once sync succeeds.";
// The causes of the system's errors that a user can act on, as the C library words them.
constexpr std::array<std::string_view, 6> causes{"No space left on device", "Disk quota exceeded",
    "Read-only file system", "Permission denied", "File name too long", "Input/output error"};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A start equal to the size still counts, so an empty text gives one empty line. The result is
    // never empty, and front() on it is valid.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::string lastComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string shortPath(std::string_view path, const std::string& folder)
{
    // The slash is checked so that a sibling sharing the prefix does not match: with the folder
    // "/work/app", "/work/app/src/a.c" gives "src/a.c", but "/work/app2/b.c" gives only "b.c".
    if (!folder.empty() && path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
        return std::string(path.substr(folder.size() + 1));
    return lastComponent(path);
}

// Each absolute path, a word that starts with a slash up to the next space or a colon before
// one, in its short form; a sentence's full stop after it stays.
std::string withShortPaths(const std::string& text, const std::string& folder)
{
    std::string out;
    std::size_t index = 0;
    while (index < text.size()) {
        const bool starts = text[index] == '/' && (index == 0 || text[index - 1] == ' ' || text[index - 1] == '(');
        if (!starts) {
            out += text[index++];
            continue;
        }
        std::size_t end = index;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n'
            && !(text[end] == ':' && (end + 1 == text.size() || text[end + 1] == ' ')))
            ++end;
        // Closing punctuation goes back to the text. At least the slash stays in the path, so the
        // outer loop moves on each time.
        while (end > index + 1 && (text[end - 1] == '.' || text[end - 1] == ',' || text[end - 1] == ')'))
            --end;
        out += shortPath(std::string_view(text).substr(index, end - index), folder);
        index = end;
    }
    return out;
}

// The caller must have checked that the first line starts with conflictOpening and that the second
// is not empty; substr and paths.front() below rely on it.
std::string conflictSentence(const std::vector<std::string>& lines)
{
    std::vector<std::string> paths;
    for (std::size_t index = 1; index < lines.size(); ++index)
        if (!lines[index].empty())
            paths.push_back(lines[index]);
    // The first line counts the files when it can; the list stops at 30.
    std::size_t count = paths.size();
    const std::string_view first = lines.front();
    const auto digits = first.substr(conflictOpening.size());
    if (!digits.empty() && digits.front() >= '1' && digits.front() <= '9') {
        std::size_t told = 0;
        for (const char digit : digits.substr(0, digits.find_first_not_of("0123456789")))
            told = told * 10 + static_cast<std::size_t>(digit - '0');
        // With 30 paths listed and "42 files" in the first line, the count is 42 and the sentence
        // says "and 41 more files". A smaller number never lowers the count below the paths
        // listed.
        count = std::max(count, told);
    }
    std::string sentence = std::string(conflictOpening) + paths.front();
    if (count > 1)
        sentence += " and " + std::to_string(count - 1) + (count == 2 ? " more file" : " more files");
    sentence += ". Open Folder Sync and choose Upload or Download, then retry.";
    // The rest of the first line is dropped, so this promise has to be added again.
    if (first.find(heldEnding) != std::string_view::npos)
        sentence += heldEnding;
    return sentence;
}

// "Cause: what it stopped." before the rest, when a system's cause ends a clause.
std::string causeFirst(const std::string& text)
{
    // The order of the array decides, not the order in the text: the first cause found is the only
    // one moved.
    for (const std::string_view cause : causes) {
        const auto at = text.find(": " + std::string(cause));
        if (at == std::string::npos)
            continue;
        // The clause starts after the last full stop before the cause. "Sync failed. Cannot write
        // a.txt: Disk quota exceeded. Retry." becomes "Disk quota exceeded: Cannot write a.txt.
        // Sync failed. Retry."
        const auto sentence = text.rfind(". ", at);
        const std::size_t clauseStart = sentence == std::string::npos ? 0 : sentence + 2;
        std::string before = text.substr(0, clauseStart);
        const std::string clause = text.substr(clauseStart, at - clauseStart);
        std::string after = text.substr(at + 2 + cause.size());
        // The moved clause gets its own full stop, so the one that followed the cause would be
        // left over.
        if (after.starts_with('.'))
            after.erase(0, 1);
        while (!before.empty() && before.back() == ' ')
            before.pop_back();
        std::string result = std::string(cause) + ": " + clause + ".";
        if (!before.empty())
            result += " " + before;
        if (!after.empty() && after.front() != ' ')
            result += " ";
        return result + after;
    }
    return text;
}

} // namespace

std::string shortened(const std::string& error, const std::string& projectFolder)
{
    const std::vector<std::string> lines = linesOf(error);
    if (lines.front().starts_with(conflictOpening) && lines.size() > 1 && !lines[1].empty())
        return conflictSentence(lines);
    std::string joined;
    for (const std::string& line : lines)
        if (!line.empty())
            joined += (joined.empty() ? "" : " ") + line;
    return causeFirst(withShortPaths(joined, projectFolder));
}

} // namespace Ambrel::UI::SyncErrorSentence
