#pragma once

#include "Foundation/FieldIO.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace Ambrel::Tunnels {

// One command line that a project's preview configuration would run, and the folder it runs in.
struct PreviewCommand {
    std::string command;
    std::filesystem::path folder;
    bool operator==(const PreviewCommand&) const = default;
};

// A preview configuration that names commands and waits for the user's approval on this
// computer.
struct PendingPreviewApproval {
    std::string projectId;
    std::filesystem::path folder;
    // SHA-256 of the configuration file's bytes, lower-case hexadecimal.
    std::string digest;
    std::vector<PreviewCommand> commands;
    bool operator==(const PendingPreviewApproval&) const = default;
};

// One approved configuration as the approvals file keeps it.
struct PreviewApprovalRecord {
    std::string folder;
    std::string digest;
    bool operator==(const PreviewApprovalRecord&) const = default;
};

struct PreviewApprovalsFile {
    std::vector<PreviewApprovalRecord> approvals;
    bool operator==(const PreviewApprovalsFile&) const = default;
};

void mapping(Foundation::FieldIO& io, PreviewApprovalRecord& record);
void mapping(Foundation::FieldIO& io, PreviewApprovalsFile& file);

// Which preview configurations the user approved on this computer, by project folder and the
// digest of the file's bytes, so that an edit of the file asks again; and the ones waiting.
// Approvals are kept in a private file (mode 0600), one digest per folder; pending ones only in
// memory. Not thread-safe: its owner's strand drives it.
class PreviewApprovals {
public:
    explicit PreviewApprovals(std::filesystem::path file);

    // Whether exactly this content of the folder's configuration was approved. An unreadable
    // file approves nothing.
    bool isApproved(const std::filesystem::path& folder, const std::string& digest) const;

    // Keeps the approval (replacing an earlier one of the folder) and drops the folder's pending
    // entry of that digest. Throws std::system_error when the file cannot be written.
    void approve(const std::filesystem::path& folder, const std::string& digest);

    // Drops the folder's pending entry of that digest; approves nothing.
    void decline(const std::filesystem::path& folder, const std::string& digest);

    // Records a configuration waiting for approval; replaces what was waiting for its folder.
    void recordPending(PendingPreviewApproval approval);

    const std::vector<PendingPreviewApproval>& pending() const { return pending_; }

    // How folders are compared: absolute, standardised, links resolved.
    static std::string folderKey(const std::filesystem::path& folder);

private:
    PreviewApprovalsFile read() const;

    std::filesystem::path file_;
    std::vector<PendingPreviewApproval> pending_;
};

} // namespace Ambrel::Tunnels
