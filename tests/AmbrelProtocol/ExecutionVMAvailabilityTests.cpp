/*
 * Pins the rule that the chosen virtual machine must exist and be the only one running, along with
 * the exact error for each way this can fail. One table feeds requireRunning a name and a list of
 * running machines against a fixed list of existing ones. An empty code in a row means that the
 * call must return without throwing.
 */
#include "AmbrelProtocol/ExecutionVMAvailability.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ExecutionVMAvailabilityTests {

using namespace AmbrelProtocol;

TEST(ExecutionVMAvailability, RequiresTheChosenMachineToRunAlone)
{
    using Code = RPCErrorInfo::Code;
    // "-odd" is listed as existing, and its row also has it running, so only the name check can
    // refuse it.
    const std::vector<std::string> existing{"dev", "other", "-odd"};
    struct Case {
        const char* name;
        std::string vmName;
        std::vector<std::string> running;
        std::optional<Code> code;
        const char* message;
    };
    // Rows also fix which error wins. "Dev" is running but differs in case from "dev", so it is
    // NotFound. When "dev" is stopped and "other" runs, the advice is to start "dev", not to shut
    // down the other.
    const Case cases[] = {
        {"running alone", "dev", {"dev"}, std::nullopt, ""},
        {"bad name", "-odd", {"-odd"}, Code::Invalid, "Invalid VM name."},
        {"slash", "a/b", {}, Code::Invalid, "Invalid VM name."},
        {"unknown", "Dev", {"Dev"}, Code::NotFound,
            "The selected VM does not exist. Create or import it in Tart yourself, then refresh. No disk was created "
            "or replaced."},
        {"with another", "dev", {"dev", "other"}, Code::Unavailable,
            "Only one VM may run at a time. Shut down the other VMs in Tart, then try again."},
        {"stopped", "dev", {"other"}, Code::Unavailable,
            "Start the selected VM in Tart yourself, then try again. Ambrel does not start VMs automatically. Use a "
            "dedicated Proxy workspace if you do not need a VM."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            ExecutionVMAvailability::requireRunning(testCase.vmName, existing, testCase.running);
            EXPECT_FALSE(testCase.code);
        } catch (const RPCErrorInfo& error) {
            // Guards the dereference below; an unexpected error ends the whole test, leaving later
            // rows unrun.
            ASSERT_TRUE(testCase.code);
            EXPECT_EQ(error, (RPCErrorInfo{*testCase.code, testCase.message}));
        }
    }
}

} // namespace ExecutionVMAvailabilityTests
