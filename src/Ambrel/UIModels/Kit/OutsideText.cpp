#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include "Foundation/UnicodeText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace Ambrel::UI {

namespace UnicodeText = Foundation::UnicodeText;

namespace {


constexpr UChar32 leftToRightIsolate = 0x2066;
constexpr UChar32 popDirectionalIsolate = 0x2069;
constexpr UChar32 popDirectionalFormatting = 0x202C;

enum class Place { Line, Lines, Body, Command };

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
    const auto type = u_charType(character);
    if (place != Place::Line && place != Place::Command && (character == '\n' || character == '\t'))
        return false;
    if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
        return true;
    if (place == Place::Body)
        return false;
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

// Closes, innermost first, what the line left open: an isolate with PDI, an embedding or
// override with PDF.
void closeOpen(std::string& shown, std::vector<UChar32>& open)
{
    for (auto at = open.rbegin(); at != open.rend(); ++at)
        append(shown, isIsolate(*at) ? popDirectionalIsolate : popDirectionalFormatting);
    open.clear();
}

// Tracks the bidirectional formatting a body's line opens and closes.
void follow(std::vector<UChar32>& open, UChar32 character)
{
    if (isEmbedding(character) && character != popDirectionalFormatting) {
        open.push_back(character);
    } else if (character == popDirectionalFormatting) {
        // A PDF closes the innermost embedding, but never one outside an open isolate.
        if (!open.empty() && !isIsolate(open.back()))
            open.pop_back();
    } else if (isIsolate(character) && character != popDirectionalIsolate) {
        open.push_back(character);
    } else if (character == popDirectionalIsolate) {
        // A PDI closes its isolate and every embedding opened inside it.
        while (!open.empty() && !isIsolate(open.back()))
            open.pop_back();
        if (!open.empty())
            open.pop_back();
    }
}

std::string shown(std::string_view text, Place place)
{
    std::string result;
    result.reserve(text.size());
    std::vector<UChar32> open;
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
        if (place == Place::Body && character == '\n')
            closeOpen(result, open);
        const bool lineEnd = character == '\r' && at < length && bytes[at] == '\n';
        if (hides(character, place) && !(lineEnd && (place == Place::Lines || place == Place::Body))) {
            result += escapedCharacter(character);
        } else if (place == Place::Command && character == '\\') {
            // Else a literal "\n" would read as the line break that an escape stands for.
            result += "\\\\";
        } else {
            if (place == Place::Body)
                follow(open, character);
            result.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    closeOpen(result, open);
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

std::string boundedBody(std::string_view text) { return shown(text, Place::Body); }

std::string visibleCommand(std::string_view text) { return shown(text, Place::Command); }

std::string shortStart(std::string_view text)
{
    constexpr std::size_t characters = 40;
    for (const auto line : UnicodeText::split(text, '\n', UnicodeText::EmptyPieces::Drop)) {
        const auto trimmed = UnicodeText::trimmed(line, UnicodeText::Spaces::White);
        if (!trimmed.empty())
            return UnicodeText::abbreviated(visibleLine(trimmed), characters);
    }
    return {};
}


} // namespace Ambrel::UI
