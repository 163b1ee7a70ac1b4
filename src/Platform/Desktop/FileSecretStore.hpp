#pragma once

#include "Platform/SecretStorage.hpp"

#include <filesystem>

namespace Platform::Desktop {

// Secrets as files of a private folder (0700), one file (0600) per key, named by the key.
// Holds no state of its own beyond the folder's path.
class FileSecretStore final : public SecretStorage {
public:
    // Creates the folder and its parents (0700); a failure shows on the first write.
    explicit FileSecretStore(std::filesystem::path directory);

    std::optional<SecretBytes> data(const std::string& key) override;
    // The file is born 0600 and replaced in one step; the folder is flushed after the rename.
    void set(const SecretBytes& bytes, const std::string& key) override;
    void remove(const std::string& key) override;
    // The file's path.
    std::string location(const std::string& key) const override;
    // Renames the file aside (Platform::setFileAside), which also keeps one that cannot be read.
    bool keepAside(const std::string& key, const std::string& problem, const Logger& log) override;

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path fileFor(const std::string& key) const;
    std::filesystem::path directory_;
};

} // namespace Platform::Desktop
