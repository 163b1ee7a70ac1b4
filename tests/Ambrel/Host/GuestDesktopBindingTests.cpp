/*
 * Checks that a binding survives JSON unchanged, even with empty strings, that a missing
 * identifier is refused, and that a newly made one has an identifier of 36 characters without
 * lower-case hexadecimal letters.
 */
#include "Ambrel/Host/GuestDesktopBinding.hpp"

#include "Foundation/JSONCoding.hpp"
#include "RecordRow.hpp"

#include <gtest/gtest.h>

namespace GuestDesktopBindingTests {

using Ambrel::Host::GuestDesktopBinding;

TEST(GuestDesktopBindingCoding, RoundTripsAndMakesUpperCaseIdentifiers)
{
    RecordRows::expectRoundTrips(RecordRows::row<GuestDesktopBinding>(
        "GuestDesktopBinding", "", {{"vm-1", "5D0C8B2E-6A1F-4E3D-9B7C-0A1B2C3D4E5F"}, {"", ""}}));
    EXPECT_THROW(Foundation::decodeJSON<GuestDesktopBinding>(R"({"vmName":"vm"})"), Foundation::DecodeError);
    const auto made = GuestDesktopBinding::make("vm");
    EXPECT_EQ(made.id.size(), 36U);
    EXPECT_EQ(made.id.find_first_of("abcdef"), std::string::npos);
}

} // namespace GuestDesktopBindingTests
