#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace Ambrel::Store {

// Puts the project's files back to the snapshot `target` (either form). Before any file
// changes, the current content of every file it will overwrite or delete is saved as a root
// commit under "refs/ambrel/backups/<uuid>". Gives the backup location ("<repository> ::
// <ref>" for the history form, the ref alone for the project form), or absent when the files
// already match the target. Rewinds of one project run one after the other. Throws
// RPCErrorInfo whose sentence says whether files were touched and where the backup is.
// Refuses changed paths that lead outside the project, through symbolic links or into ".git",
// folders where the target had files, and targets holding symbolic links or submodules.
asio::awaitable<std::optional<std::string>> rewindCode(std::filesystem::path project, std::string target);

} // namespace Ambrel::Store
