/*
 * Checks how a device record passes between JSON and its typed form, and when a user counts as
 * able to use a password. The device tests start from one JSON object without optional keys,
 * decode it or an altered copy, and then compare the result or expect a DecodeError. The password
 * test sets the field on a User directly.
 */
#include "AmbrelClient/Service/Device.hpp"

#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AmbrelClient/Service/User.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace DeviceTests {

using namespace AmbrelClient;
using Foundation::DecodeError;

namespace {

const nlohmann::json bareDevice = nlohmann::json::parse(R"({"id":"dev_phone_9","kind":"ios","name":"Phone",
    "agreementKey":"agree","signingKey":"sign","createdAt":"2025-01-31T08:15:30.250Z","online":true})");

} // namespace

TEST(DeviceCoding, WithoutItsOptionalKeysRoundTripsAndWritesNoneOfThem)
{
    const auto device = serviceDecode<Device>(bareDevice.dump());
    EXPECT_EQ(device.kind, DeviceKind::IOS);
    EXPECT_FALSE(device.macRole || device.model || device.osVersion || device.appVersion || device.lastSeenAt
        || device.current);
    // Comparing parsed JSON leaves key order out, while an optional key written as null would
    // still show as a difference.
    const auto written = nlohmann::json::parse(serviceEncode(device));
    EXPECT_EQ(written, bareDevice);
    EXPECT_EQ(serviceDecode<Device>(written.dump()), device);
}

TEST(DeviceCoding, AnUnknownKindOrRoleFailsTheRecordAndAListHoldingIt)
{
    struct Case {
        const char* key;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"kind", "android"},
        {"kind", "Mac"},
        {"macRole", "admin"},
        {"macRole", ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.value.dump());
        nlohmann::json device = bareDevice;
        device[testCase.key] = testCase.value;
        EXPECT_THROW(serviceDecode<Device>(device.dump()), DecodeError);
        // The valid record stands first, so a decoder that skipped bad entries would return a list
        // of one instead of throwing.
        const nlohmann::json list = nlohmann::json::array({bareDevice, device});
        EXPECT_THROW(serviceDecode<std::vector<Device>>(list.dump()), DecodeError);
    }
    nlohmann::json client = bareDevice;
    client["macRole"] = "client";
    EXPECT_EQ(serviceDecode<Device>(client.dump()).macRole, AmbrelProtocol::MacRole::Client);
}

TEST(UserPassword, OnlyAnAccountSaidToHaveNoPasswordCannotUseOne)
{
    User user;
    // An unset hasPassword counts as yes; only an explicit false says no.
    EXPECT_TRUE(user.canUsePassword());
    user.hasPassword = true;
    EXPECT_TRUE(user.canUsePassword());
    user.hasPassword = false;
    EXPECT_FALSE(user.canUsePassword());
}

} // namespace DeviceTests
