#include "AmbrelProtocol/ExecutionVMTools.hpp"

#include <string_view>

namespace AmbrelProtocol::ExecutionVMTools {

namespace {

std::vector<std::string> prefixedNames(std::string_view prefix)
{
    std::vector<std::string> prefixed;
    for (const auto& name : names())
        prefixed.push_back(std::string(prefix) + name);
    return prefixed;
}

} // namespace

const std::vector<std::string>& names()
{
    static const std::vector<std::string> list{"vm_identity", "vm_toolchain", "vm_exec", "vm_read_file",
        "vm_write_file", "vm_process", "ios_environment", "ios_simulator", "ios_automation"};
    return list;
}

const std::vector<std::string>& providerNames()
{
    static const std::vector<std::string> list = prefixedNames("ambrel-");
    return list;
}

const std::vector<std::string>& claudeProviderNames()
{
    static const std::vector<std::string> list = prefixedNames("mcp__ambrel__");
    return list;
}

} // namespace AmbrelProtocol::ExecutionVMTools
