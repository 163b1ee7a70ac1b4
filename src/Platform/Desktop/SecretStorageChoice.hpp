#pragma once

#include "Platform/SecretStorage.hpp"
#include "Platform/UserDefaults.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace Platform::Desktop {

// The user default that records where this user's secrets live: "secret-service" or "files".
inline constexpr const char* secretStorageDefaultsKey = "SecretStorage";

// The storage of the user's secrets, chosen once and recorded in the defaults: the Secret
// Service when one answers at the first choice, else the private folder `fileFolder`. Once
// recorded the choice stands, so a Secret Service that fails later reports its errors instead
// of secrets moving to files (a second identity would break every pairing). A run that cannot
// reach any session bus uses the files for that run only, and logs one line saying so.
std::unique_ptr<SecretStorage> chooseSecretStorage(UserDefaults& defaults, const std::string& service,
    const std::filesystem::path& fileFolder, const std::function<bool()>& secretServiceAnswers);

} // namespace Platform::Desktop
