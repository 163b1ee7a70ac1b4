/*
 * Turns text from outside into text whose control characters can be seen. The public functions
 * mostly choose a place and hand the text to one loop, which decodes UTF-8 a character at a time
 * and copies it, escapes it or, for broken bytes, writes them in hex. What counts as hidden
 * depends on the place. Names also get an isolate around the escaped result, and the short start
 * is cut from an escaped line.
 */
#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include "Foundation/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>


namespace Ambrel::UI {

namespace UnicodeText = Foundation::UnicodeText;

namespace {


constexpr UChar32 leftToRightIsolate = 0x2066;
constexpr UChar32 popDirectionalIsolate = 0x2069;

enum class Place { Line, Lines, Command };

// The format must yield at most 15 characters, or the result is cut; the longest used here, "\U"
// with eight digits, takes ten.
std::string escape(const char* format, unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string escapedCharacter(UChar32 character)
{
    switch (character) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\t': return "\\t";
    default: break;
    }
    return escape(character > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(character));
}

bool isEmbedding(UChar32 character) { return character >= 0x202A && character <= 0x202E; }
bool isIsolate(UChar32 character) { return character >= 0x2066 && character <= 0x2069; }
bool isBidiMark(UChar32 character) { return character == 0x200E || character == 0x200F || character == 0x061C; }

bool hides(UChar32 character, Place place)
{
    // The order of the tests matters: line feed and tab are control characters too, so
    // several-line text must let them through before the category test.
    const auto type = u_charType(character);
    if (place != Place::Line && place != Place::Command && (character == '\n' || character == '\t'))
        return false;
    if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
        return true;
    // The format category already takes in the bidirectional controls, and also characters such as
    // the zero-width joiner, which the other places leave as they are because emoji and some
    // scripts need them.
    if (place == Place::Command)
        return type == U_FORMAT_CHAR;
    return isEmbedding(character) || isIsolate(character) || isBidiMark(character);
}

void append(std::string& shown, UChar32 character)
{
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, character);

    shown.append(bytes, static_cast<std::size_t>(length));
}

std::string shown(std::string_view text, Place place)
{
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 character = 0;
        U8_NEXT(bytes, at, length, character);
        if (character < 0) {
            // U8_NEXT skips a whole broken sequence; each of its bytes shows.
            for (int32_t index = start; index < at; ++index)
                result += escape("\\x%02X", bytes[index]);
            continue;
        }
        // A carriage return stays only as half of a "\r\n" pair in several-line text; a lone one
        // is escaped.
        const bool lineEnd = character == '\r' && at < length && bytes[at] == '\n';
        if (hides(character, place) && !(lineEnd && place == Place::Lines)) {
            result += escapedCharacter(character);
        } else if (place == Place::Command && character == '\\') {
            // Else a literal "\n" would read as the line break that an escape stands for.
            result += "\\\\";
        } else {
            result.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return result;
}

bool holdsRightToLeft(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 character = 0;
        U8_NEXT(bytes, at, length, character);
        if (character < 0)
            continue;
        const auto direction = u_charDirection(character);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC)
            return true;
    }
    return false;
}

} // namespace

std::string visibleLine(std::string_view text) { return shown(text, Place::Line); }

std::string visibleName(std::string_view text)
{
    // Escaping comes first, so an isolate or its end inside the name is already plain text and
    // cannot close the isolate added below.
    auto name = visibleLine(text);
    if (!holdsRightToLeft(name))
        return name;
    std::string isolated;
    append(isolated, leftToRightIsolate);
    isolated += name;
    append(isolated, popDirectionalIsolate);
    return isolated;
}

std::string visibleLines(std::string_view text) { return shown(text, Place::Lines); }

std::string boundedBody(std::string_view text) { return visibleLines(text); }

std::string visibleCommand(std::string_view text) { return shown(text, Place::Command); }

std::string shortStart(std::string_view text)
{
    constexpr std::size_t characters = 40;
    for (const auto line : UnicodeText::split(text, '\n', UnicodeText::EmptyPieces::Drop)) {
        // A line of spaces alone is not empty to the split, so it is trimmed and tested here.
        const auto trimmed = UnicodeText::trimmed(line, UnicodeText::Spaces::White);
        if (!trimmed.empty())
            return UnicodeText::abbreviated(visibleLine(trimmed), characters);
    }
    return {};
}


} // namespace Ambrel::UI
