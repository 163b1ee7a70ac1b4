/*
 * Checks that two agreement keys and a pairing name yield a four-digit code that repeats for the
 * same inputs and changes with them. The keys are freshly generated on each run, so no code is
 * fixed in advance and the tests compare codes with one another.
 */
#include "AmbrelProtocol/SAS.hpp"

#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "Foundation/Base64URL.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace SASTests {

using namespace AmbrelProtocol;

namespace {

bool isFourDigits(const std::string& code)
{
    // The unsigned char parameter matters: isdigit has undefined behaviour for negative values,
    // which a plain char can hold.
    return code.size() == 4 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string toStandardPadded(std::string text)
{
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    // Padding runs to a multiple of four, so 43 characters gain one equals sign and 44 gain none.
    while (text.size() % 4 != 0)
        text.push_back('=');
    return text;
}

} // namespace

TEST(SAS, IsFourDigitsAndDependsOnEveryInput)
{
    const std::string mac = DeviceIdentity::generate().publicAgreementKey();
    const std::string phone = DeviceIdentity::generate().publicAgreementKey();
    const std::string code = SAS::code(mac, phone, "pairing-1");
    EXPECT_TRUE(isFourDigits(code)) << code;
    EXPECT_EQ(SAS::code(mac, phone, "pairing-1"), code);

    // Any one change could collide by chance (one in ten thousand), so each is tried with
    // several variants and at least one must differ.
    std::set<std::string> swapped, otherPairing, otherKey;
    for (int variant = 0; variant < 4; ++variant) {
        const std::string other = DeviceIdentity::generate().publicAgreementKey();
        // Exchanging the two keys should give another code, so their order counts; one differing
        // pair out of four is enough.
        swapped.insert(SAS::code(other, mac, "pairing-1") == SAS::code(mac, other, "pairing-1") ? "same" : "differs");
        otherPairing.insert(SAS::code(mac, phone, "pairing-" + std::to_string(variant + 2)));
        otherKey.insert(SAS::code(mac, other, "pairing-1"));
    }
    EXPECT_TRUE(swapped.count("differs"));
    // Passes if the variants disagree among themselves, or agree on something other than the
    // original code.
    EXPECT_TRUE(otherPairing.size() > 1 || !otherPairing.count(code));
    EXPECT_TRUE(otherKey.size() > 1 || !otherKey.count(code));
}

TEST(SAS, ReadsEveryFormOfAKeyAlike)
{
    const std::string mac = DeviceIdentity::generate().publicAgreementKey();
    const std::string phone = DeviceIdentity::generate().publicAgreementKey();
    EXPECT_EQ(SAS::code(toStandardPadded(mac), phone, "p"), SAS::code(mac, phone, "p"));
    EXPECT_EQ(SAS::code(mac, mac + "=", "p"), SAS::code(mac, mac, "p"));

    // An undecodable key must still give a code instead of throwing.
    const std::string malformed = SAS::code("not base64", phone, "p");
    EXPECT_TRUE(isFourDigits(malformed)) << malformed;
}

} // namespace SASTests
