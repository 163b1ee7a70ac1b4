#pragma once

#include <functional>
#include <string>
#include <string_view>

// The folders of a Client on its Proxy: its workspace, and the folders its projects are
// imported into inside it.
namespace Ambrel::Host {

// "sync-" and the 64 lower-case hexadecimal digits of the SHA-256 of `clientID` ":"
// `projectID`, both taken exactly as given.
std::string syncedProjectID(std::string_view clientID, std::string_view projectID);

// Creates the folder at the absolute, standard `path` and each missing parent with mode 0700;
// an existing folder is accepted. Every component is opened from "/" without following a link,
// and each missing one is made beside the opened parent, so a link planted after the check
// cannot lead the creation elsewhere; the finished path is checked once more. `afterCheck`
// runs between the first check and the creation (tests plant links there). Throws RPCErrorInfo
// (invalid, `linkSentence`) when a component is a link, creating nothing when the path already
// runs through one, and std::system_error when a component cannot be opened or made (a file
// in the way).
void createFolderWithoutLinks(
    const std::string& path, const std::string& linkSentence, const std::function<void()>& afterCheck = {});

// createFolderWithoutLinks with "Synced project directory cannot contain symbolic links.".
void createSyncedProjectFolder(const std::string& path, const std::function<void()>& afterCheck = {});

} // namespace Ambrel::Host
