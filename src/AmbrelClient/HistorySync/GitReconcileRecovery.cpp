#include "AmbrelClient/HistorySync/GitReconcileRecovery.hpp"

#include "AmbrelClient/HistorySync/GitWorkingFiles.hpp"
#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ErrorDescription.hpp"

#include <optional>
#include <system_error>

namespace AmbrelClient::GitReconcileRecovery {

namespace {

using AmbrelProtocol::RPCErrorInfo;
namespace UnicodeText = Foundation::UnicodeText;

// Whether the change was put back; false where the path changed since.
bool undoChange(const GitReconcileContext& context, const GitReconcileState& state, const GitAppliedChange& change)
{
    ProjectSyncPaths::resolve(change.path, context.root, false);
    if (ProjectFileStates::fileStateBeneath(context.root, change.path) != change.after)
        return false;
    if (const auto before = state.expectedStates.find(change.path); before != state.expectedStates.end()) {
        GitWorkingFiles::replaceWorkingFile(state.backup / "files" / change.path, context.root, change.path,
            before->second.executable, change.after);
        return true;
    }
    try {
        // Only the regular file the apply created goes; anything put there since stays.
        ProjectSyncPaths::removeFile(context.root, change.path);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory)
            throw;
    }
    return true;
}

bool rollBack(const GitReconcileContext& context, const GitReconcileState& state)
{
    bool restored = true;
    for (auto change = state.applied.rbegin(); change != state.applied.rend(); ++change) {
        try {
            restored = undoChange(context, state, *change) && restored;
        } catch (...) {
            restored = false;
        }
    }
    return restored;
}

// The index as HEAD has it, where that can be known: reset to the local head while HEAD still
// names it, emptied when a first download left no HEAD.
asio::awaitable<void> repairIndex(const GitReconcileContext& context, const GitReconcileState& state)
{
    std::optional<GitHistoryRecords::Result> verification;
    try {
        GitCommand verify = context.command({"rev-parse", "--verify", "HEAD"});
        verify.allowFailure = true;
        verification = co_await context.runGit(verify);
    } catch (...) {
        // Git could not tell: the table below reads that as no result.
    }
    std::vector<std::string> arguments;
    if (state.localHead) {
        const bool stillLocal = verification
                                && UnicodeText::trimmed(UnicodeText::repairedUTF8(verification->data),
                                       UnicodeText::Spaces::White)
                                       == *state.localHead;
        if (stillLocal)
            arguments = {"read-tree", "--reset", *state.localHead};
    } else if (!verification || verification->status != 0) {
        arguments = {"read-tree", "--empty"};
    }
    if (arguments.empty())
        co_return;
    try {
        const GitCommand reset = context.command(std::move(arguments));
        co_await context.runGit(reset);
    } catch (...) {
        // The report stands as it is; the index can be reset by the next synchronisation.
    }
}

} // namespace

std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        return failure.code().message();
    } catch (...) {
        return Platform::errorDescription(error);
    }
}

asio::awaitable<void> recover(const GitReconcileContext& context, const GitReconcileState& state,
    std::exception_ptr stopping)
{
    const bool restored = rollBack(context, state);
    co_await repairIndex(context, state);
    GitHistoryRecords::removeQuietly(state.stage);
    throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
        std::string("Sync stopped. ") + (restored ? "Original files restored. " : "Concurrent edits were kept. ")
            + "Recovery backup: " + state.backup.string() + ". " + describe(stopping));
}

} // namespace AmbrelClient::GitReconcileRecovery
