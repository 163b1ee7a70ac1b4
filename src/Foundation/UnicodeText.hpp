#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Text rules of the platform's strings, over ICU. All text is UTF-8.
namespace Foundation::UnicodeText {

// Equality by Unicode canonical equivalence: a precomposed letter equals the same letter
// built from a base and a combining mark.
bool canonicallyEqual(std::string_view first, std::string_view second);

// A hash consistent with canonicallyEqual.
std::size_t canonicalHash(std::string_view text);

// The text in normalization form C. Invalid UTF-8 is returned unchanged.
std::string normalizedNFC(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters; the whole text when it holds fewer.
std::string prefixCharacters(std::string_view text, std::size_t count);

// The last `count` user-perceived characters; the whole text when it holds fewer.
std::string suffixCharacters(std::string_view text, std::size_t count);

// The first `count` user-perceived characters followed by "…" when the text holds more; the
// whole text unchanged otherwise.
std::string abbreviated(std::string_view text, std::size_t count);

// The longest prefix of whole user-perceived characters that fits in `maxBytes` UTF-8 bytes.
std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes);

// Full lower-casing by the Unicode default rules (no locale), so "ẞ" or "İ" map as Unicode says.
std::string lowercased(std::string_view text);

// Full upper-casing by the Unicode default rules (no locale): "ß" becomes "SS".
std::string uppercased(std::string_view text);

// Full case folding by the Unicode default rules (no locale), for comparing texts without
// regard to letter case: "Straße" and "STRASSE" fold alike.
std::string caseFolded(std::string_view text);

// Number of UTF-16 code units the text takes (an emoji outside the basic plane counts two).
std::size_t utf16Count(std::string_view text);

// The text as UTF-16 units; ill-formed bytes become U+FFFD.
std::u16string toUTF16(std::string_view text);

// The UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUTF16(std::u16string_view units);

// Whether the character is Unicode white space, line breaks included.
bool isWhiteSpace(char32_t character);

// Which characters `trimmed` removes: Horizontal is tabs and the space separators (never a
// line break); White is every Unicode white-space character, line breaks included.
enum class Spaces { Horizontal, White };

// The text without the given spaces at either end. Ill-formed bytes are never trimmed.
std::string_view trimmed(std::string_view text, Spaces spaces);

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// How many bytes at the end begin a character that they cut short: none, or one to three.
std::size_t cutCharacterLength(std::string_view bytes);

// Whether every byte is ASCII (below 0x80); such text is already in every normalization form.
bool isASCII(std::string_view text);

// The parts with the separator between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// Whether `split` keeps the empty pieces before, after and between separators.
enum class EmptyPieces { Keep, Drop };

// The pieces of the text between separators, as views into the text. Keeping empty pieces, an
// empty text gives one empty piece and a text ending in a separator an empty last piece.
std::vector<std::string_view> split(std::string_view text, char separator, EmptyPieces emptyPieces);

// The runs of the text between Unicode white space (line breaks included), as views into the
// text; leading, trailing and repeated white space give no empty pieces.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view text);

// The bytes read as UTF-8, each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

// Sorts stably in the standard order of texts: by the UTF-8 bytes of their composed forms (NFC),
// which order as the forms' scalar values do, each text's own bytes breaking ties. `textOf`
// gives the text an item is ordered by; each text is composed once.
template <typename Item, typename TextOf>
void sortInStandardOrder(std::vector<Item>& items, TextOf textOf)
{
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index)
        keys.emplace_back(normalizedNFC(textOf(items[index])), index);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& first, const auto& second) {
        if (first.first != second.first)
            return first.first < second.first;
        return std::string_view(textOf(items[first.second])) < std::string_view(textOf(items[second.second]));
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

// The order of a file browser: letters without regard to case, runs of digits by their value
// ("file9" before "file10"), accents after letters; texts equal by that order compare by their
// bytes, so that the order is total. One ICU collator of the root locale; safe from any thread.
bool localizedStandardLess(std::string_view first, std::string_view second);

inline void sortInStandardOrder(std::vector<std::string>& texts)
{
    sortInStandardOrder(texts, [](const std::string& text) -> const std::string& { return text; });
}

} // namespace Foundation::UnicodeText
