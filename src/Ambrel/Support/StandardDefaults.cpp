/*
 * Creates the process's one user defaults object in a function-local static: concurrent first
 * callers wait for a single initialisation, and later calls return that same object.
 */
#include "Ambrel/Support/StandardDefaults.hpp"

#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Platform/AppDirectories.hpp"

namespace Ambrel::Support {

Platform::UserDefaults& userDefaults()
{
    static Platform::UserDefaults defaults = [] {
        const auto folder = dataRootFor(currentMacRole(), Platform::AppDirectories::configHome());
        createPrivateDirectory(folder);
        return Platform::UserDefaults(folder / "defaults.json");
    }();
    return defaults;
}

} // namespace Ambrel::Support
