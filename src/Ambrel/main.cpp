#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Store/AmbrelMCP.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <iostream>

namespace {

// The interface is English whatever the system's language; the argument domain keeps this
// out of the saved defaults.
void forceEnglishLocale()
{
    auto& defaults = Ambrel::Support::userDefaults();
    defaults.setArgumentValue("AppleLanguages", nlohmann::json::array({"en"}));
    defaults.setArgumentValue("AppleLocale", "en_US");
}

bool hasArgument(int argc, char** argv, const char* argument)
{
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], argument) == 0)
            return true;
    }
    return false;
}

// Started by an agent as its MCP server. A computer that runs no agents itself serves none.
int runMCPBridge()
{
    if (!Ambrel::Host::ExecutionMode::current().localExecutionAllowed())
        return 2;
    return Ambrel::Store::AmbrelMCP::run();
}

} // namespace

int main(int argc, char** argv)
{
    forceEnglishLocale();
    std::signal(SIGPIPE, SIG_IGN); // A peer or child that goes away must not end the host.
    if (hasArgument(argc, argv, "--ambrel-mcp"))
        return runMCPBridge();
    if (hasArgument(argc, argv, "--version")) {
        std::cout << Ambrel::Support::appVersionString() << "\n";
        return 0;
    }
    std::cout << "Ambrel " << Ambrel::Support::appVersionString() << "\n"
              << "data root: " << Ambrel::Support::appDataRoot().string() << "\n";
    return 0;
}
