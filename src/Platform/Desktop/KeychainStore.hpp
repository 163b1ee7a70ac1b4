#pragma once

#include "Platform/SecretStorage.hpp"

#include <stdexcept>
#include <string>

namespace Platform::Desktop {

// A failure of the desktop's secret service, with the library's status code and text.
class KeychainError : public std::runtime_error {
public:
    // "Keychain error <status>: <message>".
    KeychainError(int status, const std::string& message);
    int status() const { return status_; }

private:
    int status_;
};

// Secrets as items of the desktop's Secret Service (over D-Bus, such as GNOME Keyring), in its
// default collection. Each item carries the attributes "service" and "account" (the key), and
// its value is binary. Holds no state beyond the service name.
class KeychainStore final : public SecretStorage {
public:
    explicit KeychainStore(std::string service);

    // An item left locked (its unlock prompt dismissed) throws KeychainError rather than
    // reading as no value.
    std::optional<SecretBytes> data(const std::string& key) override;
    void set(const SecretBytes& bytes, const std::string& key) override;
    void remove(const std::string& key) override;

    const std::string& service() const { return service_; }

    // Whether a Secret Service answers on the session bus now.
    static bool serviceAnswers();

private:
    std::string service_;
};

} // namespace Platform::Desktop
