/*
 * Turns a typed path into a folder, lists that folder, and checks a file or makes a subfolder for
 * a chooser. No state is kept between calls: each one asks the disk again, except the path
 * resolving, which works on text alone. Disk failures are taken through error codes and mostly
 * come back as text to show.
 */
#include "Ambrel/UIModels/Kit/FolderListing.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace Ambrel::UI {

namespace fs = std::filesystem;

namespace {

// Case aside first, so that "api" and "Assets" sit together as a file manager lists them.
bool readsBefore(const std::string& a, const std::string& b)
{
    const auto folded = [](unsigned char c) { return std::tolower(c); };
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
        [&](char x, char y) { return folded(x) < folded(y); });
    const bool more = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
        [&](char x, char y) { return folded(x) < folded(y); });
    // Names equal but for case fall back to byte order, so "API" comes before "api" and the sorted
    // order does not depend on the order the disk gave.
    return less || (!more && a < b);
}

} // namespace

fs::path FolderListing::resolve(const std::string& typed, const fs::path& from, const fs::path& home)
{
    fs::path path;
    if (typed == "~")
        path = home;
    else if (typed.starts_with("~/"))
        path = home / typed.substr(2);
    else
        path = fs::path(typed);
    // Empty input is relative too: with `from` "/a" it becomes "/a/", and the trailing-slash step
    // below brings it back to "/a".
    if (path.is_relative())
        path = from / path;
    path = path.lexically_normal();
    // "/a/b/" reads as "/a/b".
    if (path.has_parent_path() && path.filename().empty() && path != path.root_path())
        path = path.parent_path();
    return path;
}

FolderListing FolderListing::read(const fs::path& folder, std::size_t limit, bool withFiles)
{
    FolderListing listing{folder, {}, {}, false, std::nullopt};
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        listing.error = noFolderText;
        return listing;
    }
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        listing.error = "This folder cannot be read: " + error.message() + ".";
        return listing;
    }
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error)
            break;
        const std::string name = entries->path().filename().string();
        // Kept apart from `error`, so an entry whose type cannot be told is skipped without ending
        // the loop.
        std::error_code kind;
        if (name.starts_with("."))
            continue;
        const bool isFolder = entries->is_directory(kind);
        if (!isFolder && !(withFiles && entries->is_regular_file(kind)))
            continue;
        // Tested only once a further entry qualifies, so a folder holding exactly `limit` items is
        // not marked as cut. Hidden names never count.
        if (listing.subfolders.size() + listing.files.size() == limit) {
            listing.cut = true;
            break;
        }
        (isFolder ? listing.subfolders : listing.files).push_back(name);
    }
    // Sorting comes after the bound, so a cut list holds the entries met first on disk, not the
    // first by name.
    std::sort(listing.subfolders.begin(), listing.subfolders.end(), readsBefore);
    std::sort(listing.files.begin(), listing.files.end(), readsBefore);
    return listing;
}

std::optional<std::string> FolderListing::checkFile(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::string(noFileText);
    return std::nullopt;
}

std::optional<std::string> FolderListing::make(const fs::path& parent, const std::string& name)
{
    // Keeps the new folder a direct child of `parent`.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::string("A folder name cannot be empty, \".\", \"..\" or hold \"/\".");
    std::error_code error;
    if (fs::exists(parent / name, error))
        return std::string("An item named \"") + name + "\" already exists here.";
    if (!fs::create_directory(parent / name, error))
        return "The folder could not be made: " + error.message() + ".";
    return std::nullopt;
}

} // namespace Ambrel::UI
