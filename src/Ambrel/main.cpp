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

} // namespace

int main(int argc, char** argv)
{
    forceEnglishLocale();
    std::signal(SIGPIPE, SIG_IGN); // A peer or child that goes away must not end the host.
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--version") == 0) {
            std::cout << Ambrel::Support::appVersionString() << "\n";
            return 0;
        }
    }
    std::cout << "Ambrel " << Ambrel::Support::appVersionString() << "\n"
              << "data root: " << Ambrel::Support::appDataRoot().string() << "\n";
    return 0;
}
