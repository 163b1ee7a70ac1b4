/*
 * Checks a workspace binding before it is used and keeps the folders of different bindings apart.
 * projectRoot works on the text of the path alone, while authorize first compares the binding with
 * the current one and then resolves folders on the file system to look for overlaps. Both report
 * refusal by throwing, so a normal return means the checks passed.
 */
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"

#include "AmbrelProtocol/ExecutionPath.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/UUIDText.hpp"

#include <filesystem>
#include <functional>

namespace AmbrelProtocol {

using Foundation::isUUIDText;

namespace {

// The folder as the real path it resolves to: symbolic links of the part that exists are
// followed, "." and ".." resolved, no trailing "/". A folder that cannot be examined falls
// back to its lexical form.
std::string resolvedFolder(const std::string& path)
{
    std::error_code error;
    // The error_code overload reports a failed lookup through error instead of throwing, which
    // lets the lexical fallback run.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error)
        resolved = std::filesystem::path(path).lexically_normal();
    std::string text = resolved.string();
    // Stops at one character so that the root stays "/" and does not become empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isInside(const std::string& inner, const std::string& outer)
{
    // The added "/" makes the match end at a component: "/a/bc" is not inside "/a/b". The root
    // already ends in one, and "//" would match nothing.
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0;
}

bool overlaps(const std::string& first, const std::string& second)
{
    return first == second || isInside(first, second) || isInside(second, first);
}

} // namespace

std::string ExecutionWorkspaceBinding::projectRoot(const std::string& project) const
{
    const bool valid = isUUIDText(revision) && workspacePath != "/" && ExecutionPath::isSafeAbsolutePath(workspacePath)
        && ExecutionPath::isProjectName(project);
    if (!valid)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid Proxy workspace binding.");
    return ExecutionPath::appendingComponent(workspacePath, project);
}

void ExecutionWorkspaceBinding::authorize(const std::optional<ExecutionWorkspaceBinding>& current,
    const std::vector<ExecutionWorkspaceBinding>& otherBindings) const
{
    if (!current || current->revision != revision || current->workspacePath != workspacePath) {
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Unavailable, "The Proxy workspace changed or was revoked. Start a new session.");
    }
    const std::string folder = resolvedFolder(workspacePath);
    for (const auto& other : otherBindings) {
        // Equal folders count as overlapping, so otherBindings must not include this binding
        // itself.
        if (overlaps(folder, resolvedFolder(other.workspacePath)))
            throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Proxy workspaces cannot overlap between Clients.");
    }
}

std::size_t ExecutionWorkspaceBinding::hash() const
{
    // Uses the same two fields as the defaulted operator==, so equal bindings hash alike.
    return std::hash<std::string>()(revision) * 31 + std::hash<std::string>()(workspacePath);
}

void mapping(Foundation::FieldIO& io, ExecutionWorkspaceBinding& binding)
{
    io.required("revision", binding.revision);
    io.required("workspacePath", binding.workspacePath);
}

} // namespace AmbrelProtocol
