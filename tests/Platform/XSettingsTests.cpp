/*
 * Checks the lookup of an integer in an XSETTINGS list, using lists assembled byte by byte.
 * SettingsBlob writes the list header once, then appends settings through chained calls in the
 * order they are made. The tests look names up in both byte orders, then damage a good list in its
 * length, byte order, setting type and count.
 */
#include "Platform/XSettings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace XSettingsTests {

namespace {

// Builds a settings list by hand, in either byte order.
class SettingsBlob {
public:
    // The count is written as given and never compared with the settings added, which lets a test
    // claim more than it supplies. The header takes 12 bytes: order byte, three zeros, serial and
    // count.
    explicit SettingsBlob(bool mostSignificantFirst, std::uint32_t count)
        : msb_(mostSignificantFirst)
    {
        bytes_ += static_cast<char>(msb_ ? 1 : 0);
        bytes_ += std::string(3, '\0');
        word(4, 7); // serial
        word(4, count);
    }

    SettingsBlob& integer(const std::string& name, std::int32_t value)
    {
        header(0, name);
        word(4, static_cast<std::uint32_t>(value));
        return *this;
    }
    SettingsBlob& text(const std::string& name, const std::string& value)
    {
        header(1, name);
        word(4, static_cast<std::uint32_t>(value.size()));
        padded(value);
        return *this;
    }
    SettingsBlob& colour(const std::string& name)
    {
        // A colour has a fixed eight-byte value and no length field, so a reader must know its
        // size to step over it.
        header(2, name);
        bytes_ += std::string(8, '\x11');
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    void header(char type, const std::string& name)
    {
        bytes_ += type;
        bytes_ += '\0';
        word(2, static_cast<std::uint32_t>(name.size()));
        padded(name);
        word(4, 3); // last change serial
    }
    void padded(const std::string& text)
    {
        bytes_ += text;
        // The outer remainder keeps an exact multiple of four unpadded: 13 bytes gain three zeros,
        // 4 bytes gain none. The length written before the text leaves the padding out.
        bytes_ += std::string((4 - text.size() % 4) % 4, '\0');
    }
    void word(int size, std::uint32_t value)
    {
        for (int index = 0; index < size; ++index) {
            // For a four-byte value the first byte comes from shift 24 when the most significant
            // goes first, and from shift 0 otherwise.
            const int shift = 8 * (msb_ ? size - 1 - index : index);
            bytes_ += static_cast<char>((value >> shift) & 0xFF);
        }
    }

    bool msb_;
    std::string bytes_;
};

} // namespace

TEST(XSettings, FindsTheIntegerPastOtherSettingsInEitherByteOrder)
{
    for (const bool msb : {false, true}) {
        const auto blob = SettingsBlob(msb, 4)
                              .text("Net/ThemeName", "Adwaita")
                              .colour("Gtk/Colour")
                              .integer("Net/CursorBlinkTime", 1200)
                              .integer("Net/DoubleClickTime", 250)
                              .bytes();
        EXPECT_EQ(Platform::xsettingsInteger(blob, "Net/DoubleClickTime"), 250) << msb;
        EXPECT_EQ(Platform::xsettingsInteger(blob, "Net/CursorBlinkTime"), 1200) << msb;
        // The name exists here but holds text, so it counts as no integer.
        EXPECT_EQ(Platform::xsettingsInteger(blob, "Net/ThemeName"), std::nullopt) << msb;
        EXPECT_EQ(Platform::xsettingsInteger(blob, "Net/Missing"), std::nullopt) << msb;
    }
}

TEST(XSettings, RefusesMalformedLists)
{
    // The wanted integer stands last, with its value in the final four bytes, so even a cut of one
    // byte damages it.
    const auto whole = SettingsBlob(false, 2).text("A", "xyz").integer("Net/DoubleClickTime", 250).bytes();
    // Every cut short of the whole list loses the setting, and reads nothing beyond the end.
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_EQ(Platform::xsettingsInteger(whole.substr(0, size), "Net/DoubleClickTime"), std::nullopt) << size;
    std::string badOrder = whole;
    badOrder[0] = 2;
    EXPECT_EQ(Platform::xsettingsInteger(badOrder, "Net/DoubleClickTime"), std::nullopt);
    std::string badType = SettingsBlob(false, 1).integer("Net/DoubleClickTime", 250).bytes();
    // Offset 12 is the type byte of the first setting, right after the list header; 0, 1 and 2 are
    // the types built above.
    badType[12] = 3;
    EXPECT_EQ(Platform::xsettingsInteger(badType, "Net/DoubleClickTime"), std::nullopt);
    // A count larger than the list holds.
    EXPECT_EQ(Platform::xsettingsInteger(SettingsBlob(false, 9).bytes(), "Net/DoubleClickTime"), std::nullopt);
}

} // namespace XSettingsTests
