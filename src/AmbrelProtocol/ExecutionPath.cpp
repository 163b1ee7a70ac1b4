/*
 * Checks machine names, project names and absolute paths, and joins a folder with a name. The
 * checks work on the text alone and never consult the file system.
 */
#include "AmbrelProtocol/ExecutionPath.hpp"

#include <algorithm>

namespace AmbrelProtocol::ExecutionPath {

namespace {

// Explicit ranges keep the test independent of the locale.
bool isProjectNameCharacter(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z')
        || (character >= '0' && character <= '9') || character == '-' || character == '_';
}

bool hasParentComponent(std::string_view path)
{
    std::size_t start = 0;
    // Using <= also examines a last component that is empty. After the last one, start becomes
    // size + 1 and the loop ends. "/a/../b" is caught at its third component, while "/a..b"
    // passes, since only a whole ".." counts.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool isVMName(std::string_view name)
{
    return !name.empty() && name.front() != '-' && name.find('/') == std::string_view::npos;
}

bool isProjectName(std::string_view name)
{
    // "." and ".." already fail the character rule; they are named for the reader.
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), isProjectNameCharacter);
}

bool isSafeAbsolutePath(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    // C functions end a string at NUL, so they would see a shorter path than the one checked here.
    if (path.find('\0') != std::string_view::npos)
        return false;
    return !hasParentComponent(path);
}

std::string appendingComponent(std::string_view folder, std::string_view name)
{
    // A folder of "/" shrinks to "", and the added slash restores the root: "/" and "app" give
    // "/app", "/work//" and "app" give "/work/app".
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return std::string(folder) + "/" + std::string(name);
}

} // namespace AmbrelProtocol::ExecutionPath
