/*
 * Looks up one integer in a serialized XSETTINGS list. There is no index, and an entry's size
 * follows from its type and lengths, so a cursor reads through the entries in order until the name
 * matches. A read that would pass the end yields nothing, and the lookup then gives up.
 */
#include "Platform/XSettings.hpp"

#include <cstddef>

namespace Platform {

namespace {

// Reads the settings list: words in the byte order its first byte names, and every field
// padded to four bytes.
class XSettingsReader {
public:
    explicit XSettingsReader(std::string_view bytes)
        : bytes_(bytes)
    {
    }

    bool skip(std::size_t count)
    {
        if (count > bytes_.size() - offset_)
            return false;
        offset_ += count;
        return true;
    }

    std::optional<std::uint8_t> byte()
    {
        if (offset_ >= bytes_.size())
            return std::nullopt;
        return static_cast<std::uint8_t>(bytes_[offset_++]);
    }

    // Takes at most four bytes, the most significant first in either order, by picking from the
    // far end when the least significant is stored first. The bytes 01 02 give 0x0102 in one order
    // and 0x0201 in the other.
    std::optional<std::uint32_t> word(std::size_t size)
    {
        if (size > bytes_.size() - offset_)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t index = 0; index < size; ++index) {
            const auto byte = static_cast<std::uint8_t>(bytes_[offset_ + (mostSignificantFirst ? index : size - 1 - index)]);
            value = (value << 8) | byte;
        }
        offset_ += size;
        return value;
    }

    std::optional<std::string_view> padded(std::size_t length)
    {
        if (length > bytes_.size() - offset_)
            return std::nullopt;
        const auto text = bytes_.substr(offset_, length);
        offset_ += length;
        // A length of 5 skips three bytes; for a length of 8 the outer remainder turns 4 into 0.
        // Padding that is cut short fails the read.
        if (!skip((4 - length % 4) % 4))
            return std::nullopt;
        return text;
    }

    bool mostSignificantFirst = false;

private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

enum XSettingType : std::uint8_t { integerSetting = 0, stringSetting = 1, colourSetting = 2 };

} // namespace

std::optional<std::int32_t> xsettingsInteger(std::string_view settings, std::string_view name)
{
    XSettingsReader reader(settings);
    const auto order = reader.byte();
    // The order byte and the three bytes skipped after it fill one four-byte unit.
    if (!order || *order > 1 || !reader.skip(3))
        return std::nullopt;
    reader.mostSignificantFirst = *order == 1;
    // Read only to move past it; the value is not used.
    const auto serial = reader.word(4);
    const auto count = reader.word(4);
    if (!serial || !count)
        return std::nullopt;
    // Each round consumes at least 12 bytes or returns, so a count too large for the data ends
    // where the data does.
    for (std::uint32_t index = 0; index < *count; ++index) {
        const auto type = reader.byte();
        const auto nameLength = (type && reader.skip(1)) ? reader.word(2) : std::nullopt;
        const auto settingName = nameLength ? reader.padded(*nameLength) : std::nullopt;
        if (!settingName || !reader.word(4))
            return std::nullopt;
        if (*type == integerSetting) {
            const auto value = reader.word(4);
            if (!value)
                return std::nullopt;
            // Names are compared for integers only; an entry of another type with the same name is
            // passed over.
            if (*settingName == name)
                return static_cast<std::int32_t>(*value);
        } else if (*type == stringSetting) {
            const auto length = reader.word(4);
            if (!length || !reader.padded(*length))
                return std::nullopt;
        } else if (*type == colourSetting) {
            if (!reader.skip(8))
                return std::nullopt;
        } else {
            // The size of an entry of another type is not known, so the next one cannot be found.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace Platform
