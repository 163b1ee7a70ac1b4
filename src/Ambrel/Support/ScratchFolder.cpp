/*
 * Ties a folder on disk to an object's lifetime: construction makes it under a fresh name or
 * throws, and destruction deletes the whole tree.
 */
#include "Ambrel/Support/ScratchFolder.hpp"

#include "Foundation/UUIDText.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace Ambrel::Support {

ScratchFolder::ScratchFolder(std::string_view prefix)
    : path_(std::filesystem::temp_directory_path() / (std::string(prefix) + Foundation::newUpperCaseUUIDText()))
{
    // mkdir fails on anything already there, so the folder is ours alone from the start.
    if (::mkdir(path_.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not create " + path_.string());
}

ScratchFolder::ScratchFolder(const std::filesystem::path& parent, std::string_view prefix)
    : path_(parent / (std::string(prefix) + Foundation::newUpperCaseUUIDText()))
{
    // A failure here may be dropped, since mkdir below then fails on the missing parent and
    // throws.
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    if (::mkdir(path_.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not create " + path_.string());
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload reports filesystem errors without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace Ambrel::Support
