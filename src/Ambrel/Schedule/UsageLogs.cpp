/*
 * Turns agents' log files into lines, JSON values and dates. A reader takes the end of a file with
 * tailLines(), passes a line to parsedLine() and gets its time from entryDate(), which relies on
 * parseLogTimestamp(). A file that does not open or a line that does not parse gives an empty
 * result, and no state is kept between calls.
 */
#include "Ambrel/Schedule/UsageLogs.hpp"

#include "Foundation/CodingError.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/UniqueFd.hpp"

#include <cctype>

namespace Ambrel::Schedule::UsageLogs {

namespace {

bool isASCIIDigit(char character)
{
    // The cast matters: isdigit is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    return std::isdigit(static_cast<unsigned char>(character)) != 0;
}

} // namespace

std::vector<std::string> tailLines(const std::filesystem::path& file, std::size_t maxBytes)
{
    const auto opened = Platform::openRegularFile(file);
    if (!opened)
        return {};
    const auto size = static_cast<std::size_t>(opened->size);
    // With a limit of 524288, a file of 600000 bytes is read from offset 75712; a shorter one from
    // 0.
    const std::size_t start = size > maxBytes ? size - maxBytes : 0;
    // Only up to the size seen, so that a log growing meanwhile is not read past the limit.
    const std::string text = Foundation::UnicodeText::repairedUTF8(Platform::readAt(opened->descriptor.get(), start, size - start));
    const auto pieces = Foundation::UnicodeText::split(text, '\n', Foundation::UnicodeText::EmptyPieces::Drop);
    // The check for no pieces keeps the begin iterator from passing the end when the tail holds
    // only newlines.
    const std::size_t first = start > 0 && !pieces.empty() ? 1 : 0;
    return std::vector<std::string>(pieces.begin() + static_cast<std::ptrdiff_t>(first), pieces.end());
}

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator iterator(folder, error);
    std::vector<std::filesystem::path> entries;
    // A failure midway ends the loop and keeps the entries gathered so far.
    for (; !error && iterator != std::filesystem::directory_iterator(); iterator.increment(error))
        entries.push_back(iterator->path());
    return entries;
}

std::optional<Foundation::JSONValue> parsedLine(std::string_view line)
{
    try {
        return Foundation::JSONValue::parse(line);
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // Logs hold lines cut short or written by other versions.
    }
}

std::optional<Foundation::Date> parseLogTimestamp(std::string_view text)
{
    std::string wholeSeconds;
    wholeSeconds.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        // "10:00:00.123Z" becomes "10:00:00Z": the inner loop stops on the last digit and the
        // outer step moves past it. A "." with no digit after it is kept.
        if (text[index] == '.' && index + 1 < text.size() && isASCIIDigit(text[index + 1])) {
            while (index + 1 < text.size() && isASCIIDigit(text[index + 1]))
                ++index;
            continue;
        }
        wholeSeconds.push_back(text[index]);
    }
    return Foundation::Date::fromISO8601(wholeSeconds);
}

Foundation::Date entryDate(const Foundation::JSONValue& entry)
{
    const auto timestamp = entry["timestamp"];
    const auto text = timestamp ? timestamp->stringValue() : std::nullopt;
    const auto date = text ? parseLogTimestamp(*text) : std::nullopt;
    // An entry without a readable time therefore counts as written just now.
    return date.value_or(Foundation::Date::now());
}

bool isSafeSessionId(std::string_view sessionId)
{
    // ".." is refused anywhere, so "a..b" fails while "a.b" passes.
    return !sessionId.empty() && sessionId.find('/') == std::string_view::npos
        && sessionId.find('\0') == std::string_view::npos && sessionId.find("..") == std::string_view::npos;
}

std::optional<Foundation::Date> writableDate(double secondsSince1970)
{
    const Foundation::Date date{secondsSince1970};
    if (!date.isWritable())
        return std::nullopt;
    return date;
}

} // namespace Ambrel::Schedule::UsageLogs
