#include "Platform/Desktop/SecretStorageChoice.hpp"

#include "Platform/Desktop/FileSecretStore.hpp"
#include "Platform/Desktop/KeychainStore.hpp"
#include "Platform/Logger.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <system_error>

namespace Platform::Desktop {

namespace {
constexpr const char* secretServiceChoice = "secret-service";
constexpr const char* filesChoice = "files";

bool environmentHas(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether a session bus can be reached the ways the bus library tries: the address, the user
// bus of the runtime folder, or a launch through the X display.
bool sessionBusReachable()
{
    if (environmentHas("DBUS_SESSION_BUS_ADDRESS") || environmentHas("DISPLAY"))
        return true;
    if (!environmentHas("XDG_RUNTIME_DIR"))
        return false;
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "bus", error);
}
} // namespace

std::unique_ptr<SecretStorage> chooseSecretStorage(UserDefaults& defaults, const std::string& service,
    const std::filesystem::path& fileFolder, const std::function<bool()>& secretServiceAnswers)
{
    auto choice = defaults.string(secretStorageDefaultsKey);
    if (choice != secretServiceChoice && choice != filesChoice) {
        choice = secretServiceAnswers() ? secretServiceChoice : filesChoice;
        defaults.set(secretStorageDefaultsKey, *choice);
        // On disk before any secret is: a choice lost to a crash could make a second identity.
        defaults.flush();
        Logger("credentials").info(std::string("Secrets are kept in ")
            + (choice == secretServiceChoice ? "the Secret Service" : "private files"));
    }
    if (choice == secretServiceChoice) {
        if (sessionBusReachable())
            return std::make_unique<KeychainStore>(service);
        // A console over SSH, say: failing every sign-in would leave the user no way on.
        Logger("credentials").warning(
            "No session bus, so no desktop keyring: this run keeps its secrets in Ambrel's private files.");
    }
    return std::make_unique<FileSecretStore>(fileFolder);
}

} // namespace Platform::Desktop
