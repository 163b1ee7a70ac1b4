#pragma once

#include "AmbrelProtocol/FileEntry.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The "Download Project" sheet's state and rules: which folder of the Proxy project is open,
// the subfolders it can open, the listings and the one download under way. Listings are
// answered by the path they asked for; an answer for a folder no longer open changes nothing.
struct ProjectDownloadViewModel {
    using FileEntry = AmbrelProtocol::FileEntry;

    static constexpr const char* title = "Download Project";
    static constexpr const char* explanation = "Choose the project root or a folder such as 2048, then save it to "
                                               "this Mac. No local folder link is required.";
    static constexpr const char* emptyNote = "This folder's source files will be included.";
    static constexpr const char* footnote = "Includes source, assets and lock files. Dependencies, caches and "
                                            "credentials stay on Proxy. Existing local files are never overwritten.";
    static constexpr const char* savePanelMessage = "Save the selected remote folder as a new folder on this Mac.";
    static constexpr const char* cancelledText = "Download cancelled. Existing files were kept.";
    static constexpr const char* savedPrefix = "Saved to ";

    ProjectDownloadViewModel(std::string projectID, std::string projectName, std::string initialSubpath);

    std::string projectID;
    std::string projectName;
    // The open folder from the project root, "/" between its segments; empty for the root.
    std::string path;
    std::vector<FileEntry> folders;
    bool loading = false;
    bool downloading = false;
    std::optional<std::string> error;
    std::optional<std::filesystem::path> saved;

    // Listing. Each move returns the path to list now.
    std::string list();
    std::string openFolder(const FileEntry& entry);
    std::string goBack();
    std::string goToRoot();
    void finishListing(const std::string& requested, const std::vector<FileEntry>& entries);
    void failListing(const std::string& requested, const std::string& message);

    // Downloading. `startDownload` returns the folder to download, the open one.
    std::string startDownload();
    void finishDownload(std::filesystem::path destination);
    // `message` is none for a cancellation.
    void failDownload(const std::optional<std::string>& message);

    // What the sheet shows.
    std::string folderTitle() const { return path.empty() ? projectName : path; }
    bool showsBack() const { return !path.empty(); }
    bool navigationEnabled() const { return !downloading; }
    bool listEnabled() const { return !downloading && !loading; }
    bool showsEmptyNote() const { return folders.empty() && !loading; }
    bool canDownload(bool remoteSyncBusy) const { return !downloading && !loading && !remoteSyncBusy; }
    // The name the save panel proposes: the open folder's last segment, the project's name at
    // the root.
    std::string proposedName() const;

    // The folder above `path`: its segments without empty ones and without the last.
    static std::string parentPath(std::string_view path);
    // The listing's folders that can be opened: no files, nothing project sync never carries.
    static std::vector<FileEntry> openableFolders(const std::vector<FileEntry>& entries);
};

} // namespace Ambrel::UI
