/*
 * Registers the program as the handler of its address scheme through two per-user files.
 * `installDesktopEntry` first writes or removes the desktop entry, depending on whether the
 * installation has its own, and then updates the default handler list. The texts are built by
 * functions that touch no file, and `writeWhenChanged` compares them with the disk before
 * replacing anything. The fixed start and end of the entry serve both to write it and to recognise
 * it later.
 */
#include "Ambrel/Program/DesktopEntry.hpp"

#include "InstallLayout.hpp"
#include "Platform/AtomicFile.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace Ambrel::Program {

namespace {

constexpr const char* desktopFileName = "ambrel.desktop";
constexpr std::string_view defaultsGroup = "[Default Applications]";
constexpr std::string_view handlerKey = "x-scheme-handler/ambrel=";
constexpr std::string_view handlerLine = "x-scheme-handler/ambrel=ambrel.desktop";

std::optional<std::string> fileText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // An empty file gives an empty string, which callers can tell from a file that could not be
    // opened.
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> textLines(const std::string& text)
{
    // A final line break adds no empty line here, and `joinedLines` ends each line with one, so a
    // text that lacked the last line break gains it.
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

void writeWhenChanged(const std::filesystem::path& path, const std::string& text)
{
    // A missing file has no text and so differs even from an empty one.
    if (fileText(path) == text)
        return;
    std::filesystem::create_directories(path.parent_path());
    Platform::writeFileAtomically(path, text, 0644);
}

// The program as one argument of an Exec key: in double quotes with '"', '`', '$' and '\'
// escaped by a backslash, '%' doubled as field codes demand, and then every backslash doubled
// again, because the key's value is itself an escaped string.
std::string execArgument(const std::string& program)
{
    // The path /a$b becomes "/a\$b" in the first pass and "/a\\$b" in the second; a single
    // backslash in the path ends up as four.
    std::string quoted = "\"";
    for (const char character : program) {
        if (character == '"' || character == '`' || character == '$' || character == '\\')
            quoted += '\\';
        if (character == '%')
            quoted += '%';
        quoted += character;
    }
    quoted += '"';
    std::string escaped;
    for (const char character : quoted) {
        if (character == '\\')
            escaped += '\\';
        escaped += character;
    }
    return escaped;
}

} // namespace

constexpr std::string_view entryStart = "[Desktop Entry]\nType=Application\nName=Ambrel\nExec=";
constexpr std::string_view entryEnd = " %u\nTerminal=false\nMimeType=x-scheme-handler/ambrel;\n";

std::string desktopEntryText(const std::filesystem::path& program)
{
    return std::string(entryStart) + execArgument(program.string()) + std::string(entryEnd);
}

bool isOwnEntryText(const std::string& text)
{
    // The length check keeps the subtraction below from wrapping around when the text is shorter
    // than both parts together.
    if (!text.starts_with(entryStart) || !text.ends_with(entryEnd)
        || text.size() < entryStart.size() + entryEnd.size())
        return false;
    const auto exec = std::string_view(text).substr(entryStart.size(), text.size() - entryStart.size() - entryEnd.size());
    // A line break here means that lines were added between the fixed parts, so the entry is no
    // longer as written and is left to the user.
    return exec.find('\n') == std::string_view::npos;
}

std::filesystem::path installedEntryOf(const std::filesystem::path& program)
{
    const auto shared = program.parent_path() / InstallLayout::sharedFromPrograms;
    // Normalising works on the path's text alone, so the entry need not exist.
    return (shared.parent_path() / "applications" / desktopFileName).lexically_normal();
}

std::string withDefaultHandler(const std::string& mimeApps)
{
    auto lines = textLines(mimeApps);
    bool inDefaults = false;
    std::optional<std::size_t> groupEnd;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto& line = lines[index];
        if (line.starts_with("[")) {
            // The next group's header ends this one; `groupEnd` is the index just past its lines.
            if (inDefaults)
                groupEnd = index;
            inDefaults = line == defaultsGroup;
            continue;
        }
        // An existing handler in the group is replaced where it stands, whatever program it named.
        // The same key in another group is left alone.
        if (inDefaults && line.starts_with(handlerKey)) {
            lines[index] = handlerLine;
            return joinedLines(lines);
        }
    }
    if (inDefaults)
        groupEnd = lines.size();
    if (groupEnd) {
        auto end = *groupEnd;
        // With the header, "a=b", a blank line and "[X]", `groupEnd` is 3 and steps back to 2, so
        // the handler follows "a=b" and the blank line stays before "[X]".
        while (end > 0 && lines[end - 1].empty())
            --end; // The line joins its group, not the blank lines that part it from the next.
        // The group's header is above, so the group has a last line to follow.
        lines[end - 1].append("\n").append(handlerLine);
        return joinedLines(lines);
    }
    // A blank line parts the new group from earlier text; an empty list starts with the header
    // directly.
    if (!lines.empty() && !lines.back().empty())
        lines.emplace_back();
    lines.emplace_back(defaultsGroup);
    lines.emplace_back(handlerLine);
    return joinedLines(lines);
}

void installDesktopEntry(
    const std::filesystem::path& dataHome, const std::filesystem::path& configHome, const std::filesystem::path& program)
{
    const auto entry = dataHome / "applications" / desktopFileName;
    std::error_code error;
    // A failed lookup counts as not installed, because the error is taken in `error` and not
    // thrown.
    if (std::filesystem::is_regular_file(installedEntryOf(program), error)) {
        // An entry that the user changed is not recognised as our own and stays.
        if (const auto text = fileText(entry); text && isOwnEntryText(*text))
            std::filesystem::remove(entry);
    } else {
        writeWhenChanged(entry, desktopEntryText(program));
    }
    const auto mimeAppsPath = configHome / "mimeapps.list";
    writeWhenChanged(mimeAppsPath, withDefaultHandler(fileText(mimeAppsPath).value_or("")));
}

} // namespace Ambrel::Program
