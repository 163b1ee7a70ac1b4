#include "Foundation/JSONTextWriter.hpp"

#include "Foundation/JSONText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace Foundation {

namespace {

// JSONValue keeps whole numbers below 2^53 as integers and every other number as a double.
constexpr std::int64_t textIntegerLimit = 9007199254740992;

bool isTextInteger(double value)
{
    return std::round(value) == value && std::fabs(value) < static_cast<double>(textIntegerLimit);
}

// What a byte asks of a JSON string: nothing, an escape (a quote, a backslash or a control
// character), or a check that the text is well-formed UTF-8.
enum class ByteKind : std::uint8_t { Plain, Escaped, Multibyte };

constexpr std::array<ByteKind, 256> byteKinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (std::size_t byte = 0; byte < 0x20; ++byte)
        kinds[byte] = ByteKind::Escaped;
    kinds['"'] = ByteKind::Escaped;
    kinds['\\'] = ByteKind::Escaped;
    for (std::size_t byte = 0x80; byte < 0x100; ++byte)
        kinds[byte] = ByteKind::Multibyte;
    return kinds;
}();

// The escape compactJSONText writes for a byte of kind Escaped.
void appendEscape(unsigned char byte, std::string& text)
{
    switch (byte) {
    case '"':
        text += "\\\"";
        return;
    case '\\':
        text += "\\\\";
        return;
    case '\b':
        text += "\\b";
        return;
    case '\f':
        text += "\\f";
        return;
    case '\n':
        text += "\\n";
        return;
    case '\r':
        text += "\\r";
        return;
    case '\t':
        text += "\\t";
        return;
    default:
        break;
    }
    constexpr char hexDigits[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', hexDigits[byte >> 4], hexDigits[byte & 0xF]};
    text.append(escape, sizeof escape);
}

// Whether any of the eight bytes of `word` is a control character, a quote, a backslash or
// beyond ASCII.
bool holdsSpecialByte(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highBits = 0x8080808080808080;
    const auto hasZeroByte = [](std::uint64_t value) { return (value - ones) & ~value & highBits; };
    const std::uint64_t belowSpace = (word - ones * 0x20) & ~word & highBits;
    return ((word & highBits) | belowSpace | hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\'))) != 0;
}

// Whether no byte of `text` needs an escape or a UTF-8 check, eight bytes at a time; the last
// few are padded with spaces into one more word.
bool isPlainText(std::string_view text)
{
    std::size_t index = 0;
    for (; index + sizeof(std::uint64_t) <= text.size(); index += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + index, sizeof word);
        if (holdsSpecialByte(word))
            return false;
    }
    if (index == text.size())
        return true;
    std::uint64_t rest = 0x2020202020202020;
    std::memcpy(&rest, text.data() + index, text.size() - index);
    return !holdsSpecialByte(rest);
}

// Byte order, as the document's keys sort; keys are short, so a loop beats a library call.
bool keyBefore(std::string_view first, std::string_view second)
{
    const std::size_t common = std::min(first.size(), second.size());
    for (std::size_t index = 0; index < common; ++index) {
        if (first[index] != second[index])
            return static_cast<unsigned char>(first[index]) < static_cast<unsigned char>(second[index]);
    }
    return first.size() < second.size();
}

} // namespace

void JSONTextWriter::beforeValue()
{
    if (frames_.empty())
        return;
    Frame& frame = frames_.back();
    if (!frame.isObject) {
        if (frame.count++ > 0)
            text_ += ',';
        return;
    }
    if (frame.awaitingValue) {
        frame.awaitingValue = false;
        return;
    }
    // A value without a key stands for the whole object, whatever members came before.
    text_.resize(frame.start);
    if (frame.count > 0)
        keys_.resize(members_[frame.firstMember].keyStart);
    members_.resize(frame.firstMember);
    frame.count = 0;
    frame.replaced = true;
}

void JSONTextWriter::beginObject()
{
    beforeValue();
    Frame frame;
    frame.isObject = true;
    frame.start = text_.size();
    frame.firstMember = members_.size();
    frames_.push_back(frame);
}

void JSONTextWriter::key(std::string_view key)
{
    Frame& frame = frames_.back();
    text_ += frame.count == 0 ? '{' : ',';
    if (frame.count > 0 && !keyBefore(keyOf(members_.back()), key))
        frame.sorted = false;
    members_.push_back({keys_.size(), key.size(), text_.size()});
    keys_ += key;
    frame.hasNonASCIIKey = appendString(key) || frame.hasNonASCIIKey;
    text_ += ':';
    ++frame.count;
    frame.awaitingValue = true;
}

void JSONTextWriter::endObject()
{
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.replaced)
        return;
    if (frame.count == 0) {
        text_ += "{}";
        return;
    }
    if (!frame.sorted || frame.hasNonASCIIKey)
        reorderMembers(frame);
    text_ += '}';
    keys_.resize(members_[frame.firstMember].keyStart);
    members_.resize(frame.firstMember);
}

void JSONTextWriter::reorderMembers(const Frame& frame)
{
    const std::size_t first = frame.firstMember;
    if (!knownOrder(first))
        sortMembers(frame);

    const std::size_t begin = members_[first].start;
    scratch_.assign(text_, begin);
    text_.resize(begin);
    for (const std::size_t member : order_) {
        if (text_.size() > begin)
            text_ += ',';
        const std::size_t start = members_[member].start - begin;
        // A member ends at the comma before the next one written.
        const std::size_t end = member + 1 < members_.size() ? members_[member + 1].start - 1 - begin : scratch_.size();
        text_.append(scratch_, start, end - start);
    }
}

// The lists of one type write the same keys in the same order for each element: the order found
// for the first serves the others.
bool JSONTextWriter::knownOrder(std::size_t first)
{
    const std::string_view keys(keys_.data() + members_[first].keyStart, keys_.size() - members_[first].keyStart);
    const std::size_t count = members_.size() - first;
    for (const KnownOrder& known : knownOrders_) {
        if (known.keys != keys || known.keyLengths.size() != count)
            continue;
        bool sameKeys = true;
        for (std::size_t index = 0; index < count && sameKeys; ++index)
            sameKeys = known.keyLengths[index] == members_[first + index].keyLength;
        if (!sameKeys)
            continue;
        order_.clear();
        for (const std::size_t offset : known.order)
            order_.push_back(first + offset);
        return true;
    }
    return false;
}

void JSONTextWriter::sortMembers(const Frame& frame)
{
    const std::size_t first = frame.firstMember;
    // An insertion sort, stable and without allocating: objects have few members.
    order_.clear();
    for (std::size_t member = first; member < members_.size(); ++member) {
        std::size_t slot = order_.size();
        order_.push_back(member);
        while (slot > 0 && keyBefore(keyOf(members_[member]), keyOf(members_[order_[slot - 1]]))) {
            order_[slot] = order_[slot - 1];
            --slot;
        }
        order_[slot] = member;
    }
    // Of a key written twice, the value written last stands.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < order_.size(); ++index) {
        if (index + 1 < order_.size() && keyOf(members_[order_[index]]) == keyOf(members_[order_[index + 1]]))
            continue;
        order_[kept++] = order_[index];
    }
    order_.resize(kept);
    if (frame.hasNonASCIIKey)
        dropEquivalentKeys();

    if (knownOrders_.size() < maxKnownOrders) {
        KnownOrder known;
        known.keys.assign(keys_, members_[first].keyStart);
        for (std::size_t member = first; member < members_.size(); ++member)
            known.keyLengths.push_back(members_[member].keyLength);
        for (const std::size_t member : order_)
            known.order.push_back(member - first);
        knownOrders_.push_back(std::move(known));
    }
}

// Of canonically equivalent keys, the one sorting last stands, as JSONValue keeps it.
void JSONTextWriter::dropEquivalentKeys()
{
    std::map<std::string, std::size_t> keptOfForm;
    std::vector<bool> dropped(order_.size(), false);
    for (std::size_t index = 0; index < order_.size(); ++index) {
        const auto [found, inserted] = keptOfForm.emplace(UnicodeText::normalizedNFC(keyOf(members_[order_[index]])), index);
        if (!inserted)
            dropped[std::exchange(found->second, index)] = true;
    }
    std::size_t kept = 0;
    for (std::size_t index = 0; index < order_.size(); ++index)
        if (!dropped[index])
            order_[kept++] = order_[index];
    order_.resize(kept);
}

void JSONTextWriter::beginArray()
{
    beforeValue();
    Frame frame;
    frame.start = text_.size();
    frames_.push_back(frame);
    text_ += '[';
}

void JSONTextWriter::endArray()
{
    frames_.pop_back();
    text_ += ']';
}

void JSONTextWriter::null()
{
    beforeValue();
    text_ += "null";
}

void JSONTextWriter::boolean(bool value)
{
    beforeValue();
    text_ += value ? "true" : "false";
}

void JSONTextWriter::number(double value)
{
    if (std::isfinite(value) && isTextInteger(value)) {
        beforeValue();
        appendDecimal(static_cast<std::int64_t>(value));
        return;
    }
    const nlohmann::json node(value);
    requireFiniteNumbers(node);
    beforeValue();
    text_ += compactJSONText(node);
}

void JSONTextWriter::integer(std::int64_t value)
{
    if (value <= -textIntegerLimit || value >= textIntegerLimit) {
        number(static_cast<double>(value));
        return;
    }
    beforeValue();
    appendDecimal(value);
}

void JSONTextWriter::unsignedInteger(std::uint64_t value)
{
    if (value >= static_cast<std::uint64_t>(textIntegerLimit)) {
        number(static_cast<double>(value));
        return;
    }
    beforeValue();
    appendDecimal(static_cast<std::int64_t>(value));
}

void JSONTextWriter::string(std::string_view text)
{
    beforeValue();
    appendString(text);
}

void JSONTextWriter::verbatim(std::string_view text)
{
    beforeValue();
    text_ += text;
}

void JSONTextWriter::appendDecimal(std::int64_t value)
{
    std::array<char, 24> digits;
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    text_.append(digits.data(), written.ptr);
}

bool JSONTextWriter::appendString(std::string_view text)
{
    // Keys and most values are plain and go in one copy.
    if (isPlainText(text)) {
        text_ += '"';
        text_ += text;
        text_ += '"';
        return false;
    }
    const std::size_t start = text_.size();
    text_.reserve(start + text.size() + 2);
    text_ += '"';
    bool multibyte = false;
    std::size_t plainFrom = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Most text is plain; it passes eight bytes at a time.
        while (index + sizeof(std::uint64_t) <= text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + index, sizeof word);
            if (holdsSpecialByte(word))
                break;
            index += sizeof word;
        }
        if (index == text.size())
            break;
        const auto byte = static_cast<unsigned char>(text[index]);
        const ByteKind kind = byteKinds[byte];
        if (kind == ByteKind::Plain)
            continue;
        if (kind == ByteKind::Multibyte) {
            multibyte = true;
            continue;
        }
        text_.append(text.data() + plainFrom, index - plainFrom);
        appendEscape(byte, text_);
        plainFrom = index + 1;
    }
    text_.append(text.data() + plainFrom, text.size() - plainFrom);
    text_ += '"';
    // Ill-formed UTF-8 is rare; the library's writer replaces it.
    if (multibyte && !UnicodeText::isValidUTF8(text)) {
        text_.resize(start);
        text_ += compactJSONText(nlohmann::json(std::string(text)));
    }
    return multibyte;
}

} // namespace Foundation
