/*
 * Keeps the state of a remote file browser and decides which replies may change it. The model
 * sends nothing itself: loadDirectory and openFile return a request with a token, and the caller
 * hands the outcome back with that token to the matching apply or fail method. A reply whose token
 * is no longer the latest is dropped. Changing project, going up and entering a folder all end in
 * loadDirectory, so they share its clearing of old entries and preview.
 */
#include "Ambrel/UIModels/Workspace/RemoteFilesModel.hpp"

#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"

#include <algorithm>
#include <utility>

namespace Ambrel::UI {

namespace {

const std::vector<AmbrelProtocol::ProjectInfo>& proxyProjects(const ModelState& state)
{
    static const std::vector<AmbrelProtocol::ProjectInfo> none;
    return state.remoteHost ? state.remoteHost->projects : none;
}

} // namespace

std::string deletingLastPathComponent(std::string_view path)
{
    if (path == "/")
        return "/";
    // Trailing slashes go first, so "/a/" becomes "/a", whose only slash is at the start, and the
    // result is "/" and not an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::optional<RemoteFilesModel::Listing> RemoteFilesModel::loadDirectory()
{
    // Renewing both tokens makes replies to earlier listings and reads stale, so a slow read
    // cannot fill the preview after the folder has changed.
    const auto token = ++requestID;
    ++readID;
    entries.clear();
    selectedFile.reset();
    content.clear();
    failure.reset();
    if (project.empty()) {
        // No request follows without a project, so no reply would come to end a loading state left
        // by an earlier listing.
        loading = false;
        return std::nullopt;
    }
    loading = true;
    return Listing{token, {project, path}};
}

void RemoteFilesModel::applyListing(std::uint64_t token, std::vector<AmbrelProtocol::FileEntry> listed)
{
    if (token != requestID)
        return;
    entries = std::move(listed);
    loading = false;
}

void RemoteFilesModel::failListing(std::uint64_t token, std::string message)
{
    if (token != requestID)
        return;
    failure = std::move(message);
    loading = false;
}

RemoteFilesModel::Read RemoteFilesModel::openFile(const std::string& filePath)
{
    // Only the read token is renewed: a newer file overtakes an older one, while a listing under
    // way still arrives.
    const auto token = ++readID;
    selectedFile = filePath;
    content = "Loading…";
    return Read{token, {project, filePath, maxPreviewBytes}};
}

void RemoteFilesModel::applyRead(std::uint64_t token, const std::optional<Foundation::JSONValue>& result)
{
    if (token != readID)
        return;
    const auto value = result.value_or(Foundation::JSONValue());
    // Text wins when the reply has both fields. A "data" string gives only a notice, and other
    // shapes are shown as JSON.
    if (auto text = value["text"]; text && text->stringValue())
        content = *text->stringValue();
    else if (auto data = value["data"]; data && data->stringValue())
        content = binaryNotice(value);
    else
        content = value.compactString();
}

std::string RemoteFilesModel::binaryNotice(const Foundation::JSONValue& reply)
{
    // The bytes themselves, base64 in the reply, mean nothing as text: their kind and size do.
    std::string notice = "Binary file";
    if (const auto type = reply["mimeType"]; type && type->stringValue() && !type->stringValue()->empty())
        notice += " \u00b7 " + *type->stringValue();
    // The size appears only when it is a positive integer; a zero, missing or other value is left
    // out of the notice.
    if (const auto size = reply["size"]; size && size->intValue() && *size->intValue() > 0)
        notice += " \u00b7 " + formatByteCount(*size->intValue());
    return notice + ". No text preview.";
}

void RemoteFilesModel::failRead(std::uint64_t token, std::string message)
{
    if (token != readID)
        return;
    // A failed read shows its message in the preview itself and leaves the folder's failure field
    // alone.
    content = std::move(message);
}

std::optional<RemoteFilesModel::Listing> RemoteFilesModel::goUp()
{
    path = deletingLastPathComponent(path);
    return loadDirectory();
}

// Exactly one part of the result can be set: a read for a file, or a listing for a directory. The
// listing may still be none when no project is chosen.
RemoteFilesModel::Activation RemoteFilesModel::activate(const AmbrelProtocol::FileEntry& entry)
{
    if (!entry.isDirectory)
        return {std::nullopt, openFile(entry.path)};
    path = entry.path;
    return {loadDirectory(), std::nullopt};
}

std::optional<RemoteFilesModel::Listing> RemoteFilesModel::chooseInitialProject(const ModelState& state)
{
    const auto& projects = proxyProjects(state);
    // Stays empty when the Proxy lists no projects. A project chosen before is then dropped, and
    // no request results.
    std::string target;
    const auto preferred = std::find_if(projects.begin(), projects.end(),
        [&](const auto& candidate) { return preferredProjectID && candidate.id == *preferredProjectID; });
    if (preferred != projects.end())
        target = preferred->id;
    else if (!projects.empty())
        target = projects.front().id;
    if (target == project)
        return loadDirectory();
    project = target;
    return projectChanged();
}

std::optional<RemoteFilesModel::Listing> RemoteFilesModel::projectChanged()
{
    path.clear();
    return loadDirectory();
}

// Replies under way can no longer end the loading state, so the page needs a new loadDirectory
// afterwards; chooseInitialProject runs one in either of its branches.
void RemoteFilesModel::dropPendingReplies()
{
    ++requestID;
    ++readID;
}

std::vector<RemoteFilesModel::PickerItem> RemoteFilesModel::pickerItems(const ModelState& state) const
{
    std::vector<PickerItem> items;
    if (project.empty())
        items.push_back({"Choose a project", ""});
    for (const auto& listed : proxyProjects(state))
        items.push_back({listed.name, listed.id});
    return items;
}

std::optional<std::string> RemoteFilesModel::emptyStateTitle() const
{
    // A failure or a listing under way also leaves the entries empty, so both must be ruled out
    // before the folder is called empty.
    if (!entries.empty() || loading || failure)
        return std::nullopt;
    return project.empty() ? "Choose a project" : "Empty directory";
}

std::string RemoteFilesModel::downloadProjectName(const ModelState& state) const
{
    for (const auto& listed : proxyProjects(state))
        if (listed.id == project)
            return listed.name;
    return "Project";
}

} // namespace Ambrel::UI
