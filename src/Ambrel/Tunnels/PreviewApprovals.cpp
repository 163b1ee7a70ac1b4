/*
 * Decides whether a preview configuration was approved by looking for its folder key and digest in
 * file_, which is read anew for each question. Configurations awaiting an answer stay in pending_
 * until approve or decline removes them or a newer one for the folder replaces them. Folders pass
 * through folderKey before they are compared, so different spellings of one path match.
 */
#include "Ambrel/Tunnels/PreviewApprovals.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "Foundation/CodingError.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Ambrel::Tunnels {

namespace fs = std::filesystem;

void mapping(Foundation::FieldIO& io, PreviewApprovalRecord& record)
{
    io.required("folder", record.folder);
    io.required("digest", record.digest);
}

void mapping(Foundation::FieldIO& io, PreviewApprovalsFile& file)
{
    io.required("approvals", file.approvals);
}

PreviewApprovals::PreviewApprovals(fs::path file)
    : file_(std::move(file))
{
}

std::string PreviewApprovals::folderKey(const fs::path& folder)
{
    std::error_code error;
    // Resolves the part of the path that exists, so a folder that is missing still gets a key.
    fs::path resolved = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error)
        resolved = fs::absolute(folder).lexically_normal();
    std::string key = resolved.string();
    // Makes "/work/site/" equal to "/work/site"; the root "/" keeps its slash.
    while (key.size() > 1 && key.ends_with('/'))
        key.pop_back();
    return key;
}

PreviewApprovalsFile PreviewApprovals::read() const
{
    std::ifstream input(file_, std::ios::binary);
    if (!input)
        return {};
    std::ostringstream text;
    text << input.rdbuf();
    try {
        return Support::sharedJSONDecode<PreviewApprovalsFile>(text.str());
    } catch (const Foundation::DecodeError& error) {
        // A damaged file approves nothing: the user is asked again.
        Support::tunnelLogger().warning(std::string("Unreadable preview approvals: ") + error.what());
        return {};
    }
}

bool PreviewApprovals::isApproved(const fs::path& folder, const std::string& digest) const
{
    const PreviewApprovalRecord wanted{folderKey(folder), digest};
    const auto approvals = read().approvals;
    return std::find(approvals.begin(), approvals.end(), wanted) != approvals.end();
}

void PreviewApprovals::approve(const fs::path& folder, const std::string& digest)
{
    const std::string key = folderKey(folder);
    PreviewApprovalsFile approvals = read();
    std::erase_if(approvals.approvals, [&](const PreviewApprovalRecord& record) { return record.folder == key; });
    approvals.approvals.push_back({key, digest});
    // Written before the pending entry is dropped: if this throws, the configuration is still
    // waiting.
    Support::writePrivateFileAtomically(file_, Support::sharedJSONEncode(approvals));
    decline(folder, digest);
}

void PreviewApprovals::decline(const fs::path& folder, const std::string& digest)
{
    const std::string key = folderKey(folder);
    // The digest must match too, so an answer about an older edit leaves a newer one waiting.
    std::erase_if(pending_, [&](const PendingPreviewApproval& approval) {
        return folderKey(approval.folder) == key && approval.digest == digest;
    });
}

void PreviewApprovals::recordPending(PendingPreviewApproval approval)
{
    const std::string key = folderKey(approval.folder);
    std::erase_if(pending_, [&](const PendingPreviewApproval& waiting) { return folderKey(waiting.folder) == key; });
    pending_.push_back(std::move(approval));
}

} // namespace Ambrel::Tunnels
