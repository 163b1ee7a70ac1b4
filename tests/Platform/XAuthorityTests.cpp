/*
 * Checks the writing and reading of X authority records against bytes built here by hand. The
 * record helper spells out the layout independently of the code under test, so the writer is
 * compared byte for byte and the reader meets whole, mixed and cut files.
 */
#include "Platform/XAuthority.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace XAuthorityTests {

namespace {

using namespace std::string_literals;

// One record as xauth writes it: family, address, display number, protocol name, data.
std::string record(unsigned family, const std::string& address, const std::string& number, const std::string& name,
    const std::string& data)
{
    std::string out;
    // Numbers go high byte first whatever the machine's order: family 256 becomes the bytes 1 and
    // 0.
    out += static_cast<char>(family >> 8);
    out += static_cast<char>(family & 0xFF);
    for (const std::string* field : {&address, &number, &name, &data}) {
        out += static_cast<char>(field->size() >> 8);
        out += static_cast<char>(field->size() & 0xFF);
        out += *field;
    }
    return out;
}

TEST(XAuthority, WildcardFileHoldsOneRecordForEveryHostAndDisplay)
{
    // The s suffix keeps the leading zero byte, and the split literal stops \xff from swallowing
    // the hex digits that follow.
    const std::string cookie = "\x00\x01\xfe\xff" "abcdefghijkl"s;
    EXPECT_EQ(Platform::wildcardCookieAuthority(cookie), record(0xFFFF, "", "", "MIT-MAGIC-COOKIE-1", cookie));
}

TEST(XAuthority, FindsTheFirstMagicCookieOrNothing)
{
    const std::string other = record(256, "host", "0", "XDM-AUTHORIZATION-1", "secret");
    const std::string cookie = record(256, "host", "3", "MIT-MAGIC-COOKIE-1", "cookie-one");
    const std::string later = record(0xFFFF, "", "", "MIT-MAGIC-COOKIE-1", "cookie-two");
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> expected;
    };
    // A cut record must not borrow bytes from the next one. With two bytes gone, "secret" still
    // claims six bytes but has four, so reading on would start the following record two bytes
    // late.
    const Case cases[] = {
        {"after another protocol", other + cookie + later, "cookie-one"},
        {"wildcard file", Platform::wildcardCookieAuthority("c"), "c"},
        {"empty", "", std::nullopt},
        {"no magic cookie", other, std::nullopt},
        {"cut in a length", cookie.substr(0, 3), std::nullopt},
        {"cut in the data", cookie.substr(0, cookie.size() - 1), std::nullopt},
        {"cut record before the cookie", other.substr(0, other.size() - 2) + cookie, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(Platform::mitMagicCookie(testCase.file), testCase.expected);
    }
}

} // namespace

} // namespace XAuthorityTests
