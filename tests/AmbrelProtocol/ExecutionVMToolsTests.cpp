#include "AmbrelProtocol/ExecutionVMTools.hpp"

#include <gtest/gtest.h>

using namespace AmbrelProtocol;

TEST(ExecutionVMTools, ListsTheNineToolsInOrderUnderEachPrefix)
{
    const std::vector<std::string> expected{"vm_identity", "vm_toolchain", "vm_exec", "vm_read_file", "vm_write_file",
        "vm_process", "ios_environment", "ios_simulator", "ios_automation"};
    EXPECT_EQ(ExecutionVMTools::names(), expected);
    ASSERT_EQ(ExecutionVMTools::providerNames().size(), 9U);
    ASSERT_EQ(ExecutionVMTools::claudeProviderNames().size(), 9U);
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(ExecutionVMTools::providerNames()[index], "ambrel-" + expected[index]);
        EXPECT_EQ(ExecutionVMTools::claudeProviderNames()[index], "mcp__ambrel__" + expected[index]);
    }
}
