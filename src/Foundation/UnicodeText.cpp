/*
 * Answers questions about UTF-8 text by looking at bytes where ASCII makes the answer certain, and
 * through ICU otherwise. The grapheme functions hand callbacks to a forward or a backward walker,
 * which both get their iterator from one factory; case mapping goes through UTF-16 and back.
 * Equality and hashing both rest on the composed form, so texts that compare equal also hash
 * equal. The validity check decides whether text may be normalized at all and whether repair has
 * work to do. Functions that return views point into the caller's bytes, which must outlive the
 * result.
 */
#include "Foundation/UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Foundation::UnicodeText {

namespace {

// The instance belongs to ICU and is shared, so callers must not delete it.
const icu::Normalizer2* nfcNormalizer()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const noexcept { utext_close(text); }
};

// A grapheme break iterator over the UTF-8 text, which `utext` keeps open for it; null when
// ICU fails.
std::unique_ptr<UBreakIterator, BreakIteratorCloser> characterIterator(
    std::string_view text, std::unique_ptr<UText, TextCloser>& utext)
{
    UErrorCode status = U_ZERO_ERROR;
    utext.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    // An ICU call given a failed status returns without acting, so the one check below covers
    // opening the text and opening the iterator.
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status))
        return nullptr;
    ubrk_setUText(iterator.get(), utext.get(), &status);
    if (U_FAILURE(status))
        return nullptr;
    return iterator;
}

// Calls visit(byteOffset) for each grapheme boundary after the start, in order, until visit
// returns false. Offsets are UTF-8 byte offsets into text.
template <typename Visit>
void forEachCharacterEnd(std::string_view text, Visit visit)
{
    // Declared before the iterator so that it is destroyed after it: the iterator reads through
    // this UText, which in turn refers to the bytes of `text` without copying them.
    std::unique_ptr<UText, TextCloser> utext;
    const auto iterator = characterIterator(text, utext);
    if (!iterator)
        return;
    // The first call already moves past offset 0, so an empty text gives no visit. For "e",
    // U+0301, "x" the visits are 3 and 4, as the two-byte mark belongs to the "e".
    for (int32_t boundary = ubrk_next(iterator.get()); boundary != UBRK_DONE; boundary = ubrk_next(iterator.get())) {
        if (!visit(static_cast<std::size_t>(boundary)))
            return;
    }
}

// Calls visit(byteOffset) for each grapheme boundary before the end, from the last back to the
// start of the text, until visit returns false.
template <typename Visit>
void forEachCharacterStartFromEnd(std::string_view text, Visit visit)
{
    std::unique_ptr<UText, TextCloser> utext;
    const auto iterator = characterIterator(text, utext);
    if (!iterator)
        return;
    // Moves to the end without reporting it, so the first visit is the start of the last
    // character. On an empty text the step back gives UBRK_DONE at once.
    ubrk_last(iterator.get());
    for (int32_t boundary = ubrk_previous(iterator.get()); boundary != UBRK_DONE;
         boundary = ubrk_previous(iterator.get())) {
        if (!visit(static_cast<std::size_t>(boundary)))
            return;
    }
}

bool isTrimmedSpace(UChar32 character, Spaces spaces)
{
    // U8_NEXT and U8_PREV give a negative value for ill-formed bytes, which must count as content
    // and not as space.
    if (character < 0)
        return false;
    switch (spaces) {
    case Spaces::Horizontal:
        // Tab is a control character and not a space separator in Unicode, so it needs its own
        // test; the no-break space U+00A0 is covered by the category.
        return character == '\t' || u_charType(character) == U_SPACE_SEPARATOR;
    case Spaces::White:
        return u_isUWhiteSpace(character);
    }
    return false;
}

// Whether the first `count` characters are the first `count` bytes: ASCII without a carriage
// return (which pairs with a line feed) is one character per byte, and the byte after the cut
// must be ASCII too, since a combining mark there would join the last character.
bool isPlainPrefix(std::string_view text, std::size_t count)
{
    // Takes one byte more than the prefix, clamped to the text. For "e" followed by U+0301 and a
    // count of 1, the byte 0xCC is seen and the caller has to use the grapheme walk.
    const std::string_view checked = text.substr(0, count + 1);
    return std::all_of(checked.begin(), checked.end(),
        [](char byte) { return static_cast<unsigned char>(byte) < 0x80 && byte != '\r'; });
}

// Where the last `count` characters begin when they and the byte before them are ASCII, which
// is one character per byte but for CR LF; nothing when a wider character is in the way, since
// it might join its neighbour.
std::optional<std::size_t> plainSuffixStart(std::string_view text, std::size_t count)
{
    auto isPlain = [&text](std::size_t index) { return static_cast<unsigned char>(text[index]) < 0x80; };
    std::size_t start = text.size();
    for (std::size_t taken = 0; taken < count && start > 0; ++taken) {
        // Decided before `start` moves, so that CR LF is taken as one step. For "a\r\nb" and a
        // count of 2, `start` goes from 4 to 3 and then to 1, leaving "\r\nb".
        const bool pair = start >= 2 && text[start - 2] == '\r' && text[start - 1] == '\n';
        if (!isPlain(start - 1))
            return std::nullopt;
        start -= pair ? 2 : 1;
    }
    if (start > 0 && !isPlain(start - 1))
        return std::nullopt;
    return start;
}

// Maps the whole text in one piece, because a mapping may change its length or depend on
// neighbouring letters, as the Greek final sigma does. `map` edits the UTF-16 copy in place.
// Ill-formed input bytes come back as U+FFFD.
template <typename Map>
std::string caseMapped(std::string_view text, Map map)
{
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    map(source);
    std::string result;
    source.toUTF8String(result);
    return result;
}

} // namespace

std::string normalizedNFC(std::string_view text)
{
    // Invalid text must leave before the conversion to UTF-16, which would put U+FFFD in place of
    // bad bytes and make different invalid texts look equal.
    if (isASCII(text) || !isValidUTF8(text))
        return std::string(text);
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (!normalizer)
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Text already composed is returned from its own bytes, which saves composing it and
    // converting it back.
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return std::string(text);
    // A failure left over from the check above would make normalize do nothing, so the status
    // starts afresh.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

bool canonicallyEqual(std::string_view first, std::string_view second)
{
    if (first == second)
        return true;
    // Different ASCII texts are both composed already and cannot be equivalent. One ASCII side
    // alone proves nothing: the Kelvin sign U+212A composes to a plain "K".
    if (isASCII(first) && isASCII(second))
        return false;
    return normalizedNFC(first) == normalizedNFC(second);
}

std::size_t canonicalHash(std::string_view text)
{
    // The standard library guarantees that a string and a string_view of the same content hash
    // alike. This shortcut therefore agrees with the branch below when a non-ASCII text composes
    // to an ASCII one.
    if (isASCII(text))
        return std::hash<std::string_view>{}(text);
    return std::hash<std::string>{}(normalizedNFC(text));
}

std::size_t characterCount(std::string_view text)
{
    if (isASCII(text)) {
        // CR LF is the one ASCII pair that forms a single character.
        std::size_t count = text.size();
        // Starts at 1 so that the byte before always exists; "a\r\nb" has four bytes and counts 3.
        for (std::size_t index = 1; index < text.size(); ++index) {
            if (text[index - 1] == '\r' && text[index] == '\n')
                --count;
        }
        return count;
    }
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count)
{
    // The walk below visits a boundary before it compares with `count`, so zero would wrongly keep
    // one character.
    if (count == 0)
        return {};
    if (isPlainPrefix(text, count))
        return std::string(text.substr(0, count));
    std::size_t end = 0;
    std::size_t taken = 0;
    forEachCharacterEnd(text, [&](std::size_t boundary) {
        end = boundary;
        return ++taken < count;
    });
    // Stopping short of `count` means that the text ran out, so all of it is kept. For "e",
    // U+0301, "x", a count of 1 ends at byte 3, while a count of 3 takes only two characters and
    // returns the whole text.
    return std::string(text.substr(0, taken < count ? text.size() : end));
}

std::string suffixCharacters(std::string_view text, std::size_t count)
{
    if (count == 0)
        return {};
    if (auto start = plainSuffixStart(text, count))
        return std::string(text.substr(*start));
    // Walking back from the end costs the characters kept, not the whole text.
    std::size_t start = text.size();
    std::size_t taken = 0;
    // When the text has fewer characters than asked for, the last visit is offset 0 and the whole
    // text is kept. For "aé" and a count of 1, the first visit is byte 1 and the walk stops there.
    forEachCharacterStartFromEnd(text, [&](std::size_t boundary) {
        start = boundary;
        return ++taken < count;
    });
    return std::string(text.substr(start));
}

std::string abbreviated(std::string_view text, std::size_t count)
{
    std::string prefix = prefixCharacters(text, count);
    // The prefix is shorter in bytes exactly when something was cut off, so no characters need
    // counting. The ellipsis comes on top of `count`: "abcdef" cut to 3 gives "abc…", four
    // characters.
    if (prefix.size() < text.size())
        prefix += "\u2026";
    return prefix;
}

std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = 0;
    forEachCharacterEnd(text, [&](std::size_t boundary) {
        // `end` stays at the last boundary that fitted. "aé" has boundaries 1 and 3, so a limit of
        // 2 gives "a"; if even the first character is too long, the result is empty.
        if (boundary > maxBytes)
            return false;
        end = boundary;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string lowercased(std::string_view text)
{
    // Without an explicit locale ICU uses the process default, and under a Turkish one "I" would
    // become a dotless "ı".
    return caseMapped(text, [](icu::UnicodeString& source) { source.toLower(icu::Locale::getRoot()); });
}

std::string uppercased(std::string_view text)
{
    return caseMapped(text, [](icu::UnicodeString& source) { source.toUpper(icu::Locale::getRoot()); });
}

std::string caseFolded(std::string_view text)
{
    // Folding does not compose: "é" as one code point and as "e" with U+0301 still differ
    // afterwards.
    return caseMapped(text, [](icu::UnicodeString& source) { source.foldCase(U_FOLD_CASE_DEFAULT); });
}

std::size_t utf16Count(std::string_view text)
{
    std::size_t units = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if ((value & 0xC0) == 0x80)
            continue; // Continuation bytes belong to the character already counted.
        // Lead bytes from 0xF0 start four-byte sequences, which lie outside the basic plane and
        // take a surrogate pair. "aé😀" gives 1 + 1 + 2 = 4. The bytes are not validated here, so
        // the count presumes well-formed text.
        units += value >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::u16string toUTF16(std::string_view text)
{
    const auto converted = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The buffer belongs to `converted` and need not end in a null, so it is copied with its
    // explicit length.
    return std::u16string(converted.getBuffer(), static_cast<std::size_t>(converted.length()));
}

std::string fromUTF16(std::u16string_view units)
{
    std::string text;
    icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(text);
    return text;
}

bool isWhiteSpace(char32_t character)
{
    return u_isUWhiteSpace(static_cast<UChar32>(character));
}

std::size_t cutCharacterLength(std::string_view bytes)
{
    // Three bytes back are enough, since a cut character lacks at least one of its four bytes at
    // most.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // A continuation byte: the character starts further back.
        std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // Compares the length that the lead byte announces with the bytes present. A tail of E2 82
        // finds E2 at `back` 2 and needs 3, so the answer is 2; a complete C3 A9 needs 2, has 2
        // and gives 0.
        return needed > back ? back : 0;
    }
    // Reached for empty input, or when only continuation bytes were found, which leaves no lead
    // byte that could be waiting for more.
    return 0;
}

bool isValidUTF8(std::string_view text)
{
    constexpr std::uint64_t highBits = 0x8080808080808080;
    std::size_t index = 0;
    while (index < text.size()) {
        // Runs of ASCII, most of what is checked, pass eight bytes at a time.
        std::uint64_t word = 0;
        // Reads a word only when eight bytes remain; the tail goes byte by byte. memcpy allows any
        // alignment, and the mask is the same in each byte, so byte order does not matter.
        if (index + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + index, sizeof word);
            if ((word & highBits) == 0) {
                index += sizeof word;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        char32_t codePoint = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the continuation bytes are read, as a lead byte near the end may
        // announce more than the text holds.
        if (index + length > text.size())
            return false;
        for (std::size_t offset = 1; offset < length; ++offset) {
            const auto next = static_cast<unsigned char>(text[index + offset]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // Well-shaped sequences can still be invalid. C0 AF decodes to 0x2F, below 0x80, and is
        // overlong; ED A0 80 decodes to the surrogate 0xD800; a lead of F5 already gives at least
        // 0x140000, above the last code point.
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        index += length;
    }
    return true;
}

bool isASCII(std::string_view text)
{
    for (const char byte : text) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0)
            text += separator;
        text += parts[index];
    }
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator, EmptyPieces emptyPieces)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        // With no separator left, find returns npos and the minimum turns it into the end of the
        // text, so the last piece is handled like the others.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start || emptyPieces == EmptyPieces::Keep)
            pieces.push_back(text.substr(start, end - start));
        // A separator found always lies before the end, so this holds only for the last piece.
        // After "a," the search starts at 2, the text's size, and gives the empty last piece.
        if (end == text.size())
            return pieces;
        start = end + 1;
    }
}

std::string repairedUTF8(std::string_view bytes)
{
    if (isValidUTF8(bytes))
        return std::string(bytes);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::string text;
    text.reserve(bytes.size() + 8);
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 character;
        // The macro advances `index` past one character or one ill-formed sequence, and so always
        // makes progress. In "a", E2 82, "b" the two middle bytes form one sequence and become one
        // U+FFFD.
        U8_NEXT(data, index, length, character);
        if (character < 0)
            text.append("\xEF\xBF\xBD");
        else
            text.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
    }
    return text;
}

bool localizedStandardLess(std::string_view first, std::string_view second)
{
    // Compare is const and thread-safe on one collator once its attributes are set.
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        // One status runs through all the steps, so a failure in any of them drops the collator
        // and leaves the comparison by bytes.
        if (made && U_SUCCESS(status))
            made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // Secondary strength sees letters and accents but not case, which is a tertiary
        // difference.
        if (made && U_SUCCESS(status))
            made->setStrength(icu::Collator::SECONDARY);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult order = collator->compareUTF8(
            icu::StringPiece(first.data(), static_cast<int32_t>(first.size())),
            icu::StringPiece(second.data(), static_cast<int32_t>(second.size())), status);
        // "File" and "file" are equal to the collator and fall through to the bytes, where "F"
        // (0x46) comes before "f" (0x66).
        if (U_SUCCESS(status) && order != UCOL_EQUAL)
            return order == UCOL_LESS;
    }
    return first < second;
}

std::string_view trimmed(std::string_view text, Spaces spaces)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 character = 0;
        U8_NEXT(bytes, next, length, character);
        if (!isTrimmedSpace(character, spaces))
            break;
        start = next;
    }
    std::int32_t end = length;
    // Stops at `start`, so a text of nothing but spaces ends as an empty view and the two scans
    // never overlap.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 character = 0;
        U8_PREV(bytes, start, previous, character);
        if (!isTrimmedSpace(character, spaces))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::vector<std::string_view> splitAtWhiteSpace(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::vector<std::string_view> pieces;
    // Minus one means that no piece is open.
    std::int32_t pieceStart = -1;
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t here = offset;
        UChar32 character = 0;
        U8_NEXT(bytes, offset, length, character);
        // Ill-formed bytes are not space, so they stay inside their piece.
        const bool space = isTrimmedSpace(character, Spaces::White);
        if (space && pieceStart >= 0) {
            pieces.push_back(text.substr(static_cast<std::size_t>(pieceStart), static_cast<std::size_t>(here - pieceStart)));
            pieceStart = -1;
        } else if (!space && pieceStart < 0) {
            pieceStart = here;
        }
    }
    // Only white space closes a piece in the loop, so one that reaches the end is added here: in "
    // ab c" the loop adds "ab" and this adds "c".
    if (pieceStart >= 0)
        pieces.push_back(text.substr(static_cast<std::size_t>(pieceStart)));
    return pieces;
}

} // namespace Foundation::UnicodeText
