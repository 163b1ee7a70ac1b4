/*
 * Writes and reads X authority records: a two-byte family, then four fields that each carry a
 * two-byte length in front. The writer makes a single record. The reader walks the records in
 * order until one has the cookie's protocol name, and gives up at the first field that is cut
 * short.
 */
#include "Platform/XAuthority.hpp"

#include <cstddef>
#include <cstdint>

namespace Platform {

namespace {

constexpr std::string_view mitMagicCookieName = "MIT-MAGIC-COOKIE-1";
// Matches every address; an empty display number matches every display.
constexpr std::uint16_t familyWild = 0xFFFF;

// The field may have at most 65535 bytes, as only sixteen bits of its size are written. The 18
// bytes of the protocol name give the length bytes 0x00 0x12.
void appendCounted(std::string& out, std::string_view field)
{
    out += static_cast<char>((field.size() >> 8) & 0xFF);
    out += static_cast<char>(field.size() & 0xFF);
    out += field;
}

// Reads the records one field at a time; every read fails once the text runs out.
class AuthorityReader {
public:
    explicit AuthorityReader(std::string_view text)
        : text_(text)
    {
    }

    bool atEnd() const { return offset_ == text_.size(); }

    std::optional<std::uint16_t> number()
    {
        // offset_ never passes the end of the text, so the subtraction cannot wrap.
        if (text_.size() - offset_ < 2)
            return std::nullopt;
        // Converted to unsigned first: where char is signed, a byte of 0x80 or more would
        // otherwise spread its sign into the result.
        const auto high = static_cast<std::uint8_t>(text_[offset_]);
        const auto low = static_cast<std::uint8_t>(text_[offset_ + 1]);
        offset_ += 2;
        return static_cast<std::uint16_t>(high << 8 | low);
    }

    std::optional<std::string_view> counted()
    {
        const auto length = number();
        if (!length || text_.size() - offset_ < *length)
            return std::nullopt;
        const auto field = text_.substr(offset_, *length);
        offset_ += *length;
        return field;
    }

private:
    std::string_view text_;
    std::size_t offset_ = 0;
};

} // namespace

std::string wildcardCookieAuthority(std::string_view cookie)
{
    std::string out;
    out += static_cast<char>(familyWild >> 8);
    out += static_cast<char>(familyWild & 0xFF);
    appendCounted(out, "");
    appendCounted(out, "");
    appendCounted(out, mitMagicCookieName);
    appendCounted(out, cookie);
    return out;
}

std::optional<std::string> mitMagicCookie(std::string_view authority)
{
    AuthorityReader reader(authority);
    while (!reader.atEnd()) {
        const auto family = reader.number();
        const auto address = reader.counted();
        const auto display = reader.counted();
        const auto name = reader.counted();
        const auto data = reader.counted();
        // An empty field is present with length zero and passes this test; only a failed read is
        // absent.
        if (!family || !address || !display || !name || !data)
            return std::nullopt;
        if (*name == mitMagicCookieName)
            return std::string(*data);
    }
    return std::nullopt;
}

} // namespace Platform
