/*
 * Gives every storage a default way to name an item in messages and to move a damaged value to
 * another key, using only the data, set and remove that the storage supplies.
 */
#include "Platform/SecretStorage.hpp"

#include "Platform/Logger.hpp"
#include "Platform/StateFileAside.hpp"

#include <exception>

namespace Platform {

std::string SecretStorage::location(const std::string& key) const
{
    return "the secret item \"" + key + "\"";
}

bool SecretStorage::keepAside(const std::string& key, const std::string& problem, const Logger& log)
{
    const std::string asideKey = corruptFileAside(key).string();
    try {
        // The copy is written before the original is removed, so a failure between the two leaves
        // the value under its own key.
        if (const auto bytes = data(key))
            set(*bytes, asideKey);
        remove(key);
    } catch (const std::exception&) {
        // The storage's message may quote what it read.
        log.error(location(key) + " " + problem + "; could not keep it aside, so it is left in place");
        return false;
    }
    log.error(location(key) + " " + problem + "; kept it as " + location(asideKey));
    return true;
}

} // namespace Platform
