#pragma once

#include <string>
#include <vector>

namespace Ambrel::UI {

// One alert of the rewind flow: the confirmation, the notice of a code backup or the failure.
// The buttons are in the order shown; the last one is the cancel button, which Escape presses.
struct RewindAlert {
    static constexpr const char* conversationOnly = "Rewind conversation only";
    static constexpr const char* conversationAndCode = "Rewind conversation and code";
    static constexpr const char* copyBackupLocation = "Copy Backup Location";

    std::string title;
    std::string message;
    std::vector<std::string> buttons;

    static RewindAlert confirmation();
    // The backup reference on its own line, verbatim.
    static RewindAlert backupNotice(const std::string& backup);
    static RewindAlert failure(const std::string& error);

    bool operator==(const RewindAlert&) const = default;
};

} // namespace Ambrel::UI
