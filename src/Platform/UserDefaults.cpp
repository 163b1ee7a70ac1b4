#include "Platform/UserDefaults.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Logger.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace Platform {

namespace {

using Domain = std::map<std::string, nlohmann::json, std::less<>>;

const Logger& log()
{
    static const Logger logger("defaults");
    return logger;
}

Domain readDomain(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return {};
    std::stringstream text;
    text << stream.rdbuf();
    const auto document = nlohmann::json::parse(text.str(), nullptr, false);
    if (!document.is_object()) {
        log().warning("Ignoring unreadable defaults file " + file.string());
        return {};
    }
    return document.get<Domain>();
}

std::optional<nlohmann::json> find(const Domain& domain, std::string_view key)
{
    const auto found = domain.find(key);
    if (found == domain.end())
        return std::nullopt;
    return found->second;
}

} // namespace

struct UserDefaults::Domains {
    std::mutex mutex;
    std::optional<Domain> persistent; // Read from the file on first use.
    Domain arguments;

    Domain& persistentDomain(const std::filesystem::path& file)
    {
        if (!persistent)
            persistent = readDomain(file);
        return *persistent;
    }
};

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file))
    , domains_(std::make_unique<Domains>())
{
}

UserDefaults::~UserDefaults() = default;

std::optional<nlohmann::json> UserDefaults::value(std::string_view key) const
{
    std::lock_guard lock(domains_->mutex);
    if (auto argument = find(domains_->arguments, key))
        return argument;
    return find(domains_->persistentDomain(file_), key);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const auto found = value(key);
    if (!found || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

bool UserDefaults::boolean(std::string_view key) const
{
    const auto found = value(key);
    return found && found->is_boolean() && found->get<bool>();
}

void UserDefaults::set(const std::string& key, const nlohmann::json& value)
{
    if (value.is_null()) {
        remove(key);
        return;
    }
    std::lock_guard lock(domains_->mutex);
    domains_->persistentDomain(file_)[key] = value;
    writeFile();
}

void UserDefaults::remove(std::string_view key)
{
    std::lock_guard lock(domains_->mutex);
    auto& persistent = domains_->persistentDomain(file_);
    const auto found = persistent.find(key);
    if (found == persistent.end())
        return;
    persistent.erase(found);
    writeFile();
}

void UserDefaults::setArgumentValue(const std::string& key, const nlohmann::json& value)
{
    std::lock_guard lock(domains_->mutex);
    if (value.is_null())
        domains_->arguments.erase(key);
    else
        domains_->arguments[key] = value;
}

void UserDefaults::writeFile() const
{
    const nlohmann::json document(*domains_->persistent);
    try {
        writeFileAtomically(file_, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
    } catch (const std::exception& error) {
        log().error(std::string("Cannot save the defaults: ") + error.what());
    }
}

} // namespace Platform
