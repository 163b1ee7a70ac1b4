#pragma once

#include <string>

// A sync error as the session's row shows it, in the few lines it has: the cause and the file
// first, the rest left to Sync Details, which keeps the whole text.
namespace Ambrel::UI::SyncErrorSentence {

// `error` with a conflict's list cut to its first file and a count, a system's cause ("No space
// left on device") moved before what it stopped, paths below `projectFolder` made relative to
// it and other paths named by their last component. An error of no such shape comes back as
// it was, its paths shortened.
std::string shortened(const std::string& error, const std::string& projectFolder);

} // namespace Ambrel::UI::SyncErrorSentence
