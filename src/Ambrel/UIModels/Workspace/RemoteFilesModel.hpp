#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelProtocol/FileEntry.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "Foundation/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The path without its last component: "a/b" and "a/b/" give "a", "a" gives "", "/" stays "/".
std::string deletingLastPathComponent(std::string_view path);

// The state and rules of the "Files" page of a Client working through a Proxy: one project
// folder listed at a time and one file previewed as text. Several requests may be in flight;
// generation tokens decide which reply still reaches the page.
struct RemoteFilesModel {
    // Two million bytes, not 2 MiB.
    static constexpr std::int64_t maxPreviewBytes = 2'000'000;

    struct Listing {
        std::uint64_t token = 0;
        AmbrelProtocol::FilesListParams params;
        bool operator==(const Listing&) const = default;
    };
    struct Read {
        std::uint64_t token = 0;
        AmbrelProtocol::FilesReadParams params;
        bool operator==(const Read&) const = default;
    };

    std::optional<std::string> preferredProjectID;
    std::string project;
    std::string path;
    std::vector<AmbrelProtocol::FileEntry> entries;
    std::string content;
    std::optional<std::string> selectedFile;
    bool loading = false;
    std::optional<std::string> failure;
    std::uint64_t requestID = 0;
    std::uint64_t readID = 0;

    bool operator==(const RemoteFilesModel&) const = default;

    // Renews both tokens and clears the folder and the preview; the listing to send, none
    // without a project.
    std::optional<Listing> loadDirectory();
    void applyListing(std::uint64_t token, std::vector<AmbrelProtocol::FileEntry> listed);
    void failListing(std::uint64_t token, std::string message);

    // Shows "Loading…" for `filePath`; the folder stays.
    Read openFile(const std::string& filePath);
    // The reply's "text" string, else the whole result as compact JSON; no result is null.
    // What the preview says of a read that carried bytes, not text: their kind and size.
    static std::string binaryNotice(const Foundation::JSONValue& reply);
    void applyRead(std::uint64_t token, const std::optional<Foundation::JSONValue>& result);
    void failRead(std::uint64_t token, std::string message);

    std::optional<Listing> goUp();
    struct Activation {
        std::optional<Listing> listing;
        std::optional<Read> read;
    };
    Activation activate(const AmbrelProtocol::FileEntry& entry);
    // On every appearance: the preferred project when listed, else the first one; the same
    // project is listed again from the current folder, another starts at its root.
    std::optional<Listing> chooseInitialProject(const ModelState& state);
    std::optional<Listing> projectChanged();
    // On disappearing: replies under way are no longer applied.
    void dropPendingReplies();

    struct PickerItem {
        std::string title;
        std::string id;
        bool operator==(const PickerItem&) const = default;
    };
    // "Choose a project" first while none is chosen, then the Proxy's projects.
    std::vector<PickerItem> pickerItems(const ModelState& state) const;
    bool canReadDirectory() const { return !project.empty() && !loading; }
    bool canDownload() const { return !project.empty(); }
    bool showsUp() const { return !path.empty(); }
    std::string folderTitle() const { return path.empty() ? "Project files" : path; }
    // "Choose a project" or "Empty directory"; none while something is listed, loading or failed.
    std::optional<std::string> emptyStateTitle() const;
    // The download sheet's project name: the chosen project's, else "Project".
    std::string downloadProjectName(const ModelState& state) const;
};

} // namespace Ambrel::UI
