/*
 * Builds the fixed wording and buttons of the rewind alerts; only the backup reference and the
 * error text come from the caller, and both go into the message unaltered.
 */
#include "Ambrel/UIModels/Chat/RewindAlert.hpp"

namespace Ambrel::UI {

RewindAlert RewindAlert::confirmation()
{
    // The two choices use the header's constants, so code that handles a press can compare against
    // the same text.
    return {"Rewind to before this message?",
        "The running task stops first. This message and later replies are removed, and its text returns to the "
        "input. Choose conversation only to keep files. Rewinding code saves a backup of the current source first; "
        "installed dependencies and ignored build files stay in place.",
        {conversationOnly, conversationAndCode, "Cancel"}};
}

RewindAlert RewindAlert::backupNotice(const std::string& backup)
{
    return {"Current code backed up", "Code was restored. Your previous files are saved in the Git backup:\n" + backup,
        {copyBackupLocation, "Done"}};
}

RewindAlert RewindAlert::failure(const std::string& error)
{
    return {"Couldn't rewind", error, {"OK"}};
}

} // namespace Ambrel::UI
