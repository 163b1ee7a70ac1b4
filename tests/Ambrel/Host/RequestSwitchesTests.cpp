/*
 * Checks which device switches a request needs at each of three gates and in what words it is
 * refused. A table names a method, a gate, the one switch turned off and the expected sentence.
 * Each row goes through the functions that answer from a policy, throw, or give the refusal
 * directly, and they must agree.
 */
#include "Ambrel/Host/RequestSwitches.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace RequestSwitchesTests {

using namespace Ambrel::Host;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;

namespace {

// Names the gate in failure messages. The switch has no default, so a compiler can warn when a new
// gate is not handled; the question mark is reached only by a value outside the three.
std::string gateName(SwitchGate gate)
{
    switch (gate) {
    case SwitchGate::Host:
        return "host";
    case SwitchGate::GuestDesktop:
        return "guest desktop";
    case SwitchGate::ClientForwarding:
        return "client forwarding";
    }
    return "?";
}

} // namespace

// Each row turns one switch off in an otherwise open policy: the refusal is that gate's own
// sentence, or none where the method needs no switch there.
TEST(RequestSwitches, EachGateRefusesInItsOwnWordsOnlyWhatNeedsTheSwitchThere)
{
    struct Row {
        RPCMethod method;
        SwitchGate gate;
        // A pointer to a member lets a row name the switch as data, so one loop can turn off a
        // different field each time.
        bool DevicePolicy::*off;
        std::optional<std::string> refusal;
    };
    // The words depend on the method as well as the gate: at Host, FilesList and MemoryFileWrite
    // both need allowFiles but are refused in different sentences.
    const std::vector<Row> rows{
        {RPCMethod::FilesList, SwitchGate::Host, &DevicePolicy::allowFiles, "File browsing is turned off on this Mac"},
        {RPCMethod::FilesSearch, SwitchGate::ClientForwarding, &DevicePolicy::allowFiles, "File browsing is disabled."},
        {RPCMethod::MemoryFileWrite, SwitchGate::Host, &DevicePolicy::allowFiles, "File browsing is disabled."},
        {RPCMethod::FilesRead, SwitchGate::GuestDesktop, &DevicePolicy::allowFiles, std::nullopt},
        {RPCMethod::ScreenStart, SwitchGate::Host, &DevicePolicy::allowScreen, "Screen viewing is turned off on this Mac"},
        {RPCMethod::ScreenSnapshot, SwitchGate::GuestDesktop, &DevicePolicy::allowScreen,
         "Remote desktop access is disabled on this Mac."},
        {RPCMethod::ScreenList, SwitchGate::ClientForwarding, &DevicePolicy::allowScreen, "Screen viewing is disabled."},
        {RPCMethod::ScreenInput, SwitchGate::Host, &DevicePolicy::allowControl, "Remote control is turned off on this Mac"},
        // Control of a guest desktop or through a Client needs viewing too.
        {RPCMethod::ScreenInput, SwitchGate::GuestDesktop, &DevicePolicy::allowScreen,
         "Remote desktop access is disabled on this Mac."},
        {RPCMethod::ScreenFocus, SwitchGate::ClientForwarding, &DevicePolicy::allowScreen, "Remote control is disabled."},
        {RPCMethod::TunnelOpen, SwitchGate::Host, &DevicePolicy::allowTunnels, "Web preview is turned off on this Mac"},
        {RPCMethod::PreviewLogs, SwitchGate::ClientForwarding, &DevicePolicy::allowTunnels, "Web previews are disabled."},
        // A phone can always end what it started here.
        {RPCMethod::ScreenStop, SwitchGate::Host, &DevicePolicy::allowScreen, std::nullopt},
        {RPCMethod::TunnelClose, SwitchGate::Host, &DevicePolicy::allowTunnels, std::nullopt},
        {RPCMethod::TunnelClose, SwitchGate::ClientForwarding, &DevicePolicy::allowTunnels, std::nullopt},
        {RPCMethod::PreviewStop, SwitchGate::Host, &DevicePolicy::allowTunnels, std::nullopt},
        // A switch the method does not use, and a method that needs none.
        {RPCMethod::FilesList, SwitchGate::Host, &DevicePolicy::allowScreen, std::nullopt},
        {RPCMethod::SessionPrompt, SwitchGate::ClientForwarding, &DevicePolicy::allowFiles, std::nullopt},
    };
    for (const auto& row : rows) {
        const std::string name = AmbrelProtocol::toWire(row.method) + " at " + gateName(row.gate);
        // With all switches open the method must pass. Otherwise a refusal below could not be put
        // down to the switch turned off.
        EXPECT_EQ(switchRefusal(row.gate, row.method, openDevicePolicy()), std::nullopt) << name;
        // A fresh open policy for each row, so a switch turned off earlier does not carry over.
        DevicePolicy policy = openDevicePolicy();
        // The dot binds tighter than the member pointer operator, so this reads as
        // policy.*(row.off).
        policy.*row.off = false;
        const auto refusal = switchRefusal(row.gate, row.method, policy);
        if (!row.refusal) {
            EXPECT_EQ(refusal, std::nullopt) << name;
            EXPECT_NO_THROW(requireSwitches(row.gate, row.method, policy)) << name;
            // Rows without a refusal stop here, as there is no sentence for switchOffRefusal to be
            // compared with.
            continue;
        }
        const RPCErrorInfo expected(RPCErrorInfo::Code::Forbidden, *row.refusal);
        EXPECT_EQ(refusal, expected) << name;
        // This call takes no policy: it gives the refusal for the gate and method as if the switch
        // were off, and must match the one derived from a policy.
        EXPECT_EQ(switchOffRefusal(row.gate, row.method), expected) << name;
        try {
            requireSwitches(row.gate, row.method, policy);
            // Reached only when nothing was thrown. It records the failure without throwing, so
            // the loop goes on with the next row.
            ADD_FAILURE() << name << " was not refused";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, expected) << name;
        }
    }
}

} // namespace RequestSwitchesTests
