/*
 * Turns a storage error into a sentence for the user, with a general one for causes that have no
 * advice of their own.
 */
#include "Platform/StorageFailure.hpp"

#include <cerrno>

namespace Platform {

std::optional<std::string> storageFailureSentence(const std::error_code& error)
{
    // The portable condition matches whether the code came from the system or the generic
    // category. EDQUOT has no std::errc name, so its raw value is compared.
    const std::error_condition condition = error.default_error_condition();
    if (condition == std::errc::no_space_on_device || error.value() == EDQUOT)
        return "The disk of this computer is full. Free some space on it, then try again.";
    if (condition == std::errc::read_only_file_system)
        return "The disk of this computer is read-only, so the change could not be saved. Make it writable, then try "
               "again.";
    if (condition == std::errc::io_error)
        return "The disk of this computer reported a read or write error, so the change could not be saved. Check the "
               "disk in Disks, then try again.";
    return std::nullopt;
}

std::string unsavedChangeSentence(const std::exception& error)
{
    // std::filesystem::filesystem_error derives from std::system_error, so its code is examined
    // here as well.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        if (auto sentence = storageFailureSentence(system->code()))
            return *sentence;
    return "The change could not be saved on this computer.";
}

} // namespace Platform
