#include "Platform/Desktop/SecretStorageChoice.hpp"

#include "Platform/Desktop/FileSecretStore.hpp"
#include "Platform/Desktop/KeychainStore.hpp"
#include "Platform/Logger.hpp"

#include <nlohmann/json.hpp>

namespace Platform::Desktop {

namespace {
constexpr const char* secretServiceChoice = "secret-service";
constexpr const char* filesChoice = "files";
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
    if (choice == secretServiceChoice)
        return std::make_unique<KeychainStore>(service);
    return std::make_unique<FileSecretStore>(fileFolder);
}

} // namespace Platform::Desktop
