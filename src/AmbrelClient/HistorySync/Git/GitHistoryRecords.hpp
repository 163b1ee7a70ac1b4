#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The records that the steps of history sync pass between them, and the rules on project paths
// they share. Paths are project-relative, "/"-separated and used exactly as git prints them.
namespace AmbrelClient::GitHistoryRecords {

// The git object at one path of a tree.
struct TreeEntry {
    // Git's octal file mode as git writes it: "100644", or "100755" for an executable file.
    std::string mode;
    // The blob's object id in hexadecimal.
    std::string oid;
    bool operator==(const TreeEntry&) const = default;
};

// A path's entry in a commit's tree or in the private source index.
using Tree = std::map<std::string, TreeEntry>;

// The outcome of one git command.
struct Result {
    std::int32_t status = 0;
    // Everything git wrote to standard output.
    std::string data;
    bool operator==(const Result&) const = default;
};

// The staged file becomes the working file's content, with git's mode for it: executable
// exactly when the mode is "100755".
struct Write {
    std::filesystem::path file;
    std::string mode;
    bool operator==(const Write&) const = default;
};
// The working file stays as it is.
struct Keep {
    bool operator==(const Keep&) const = default;
};
// The working file is deleted.
struct Remove {
    bool operator==(const Remove&) const = default;
};
// Both sides changed the path and it could not be merged.
struct Conflict {
    bool operator==(const Conflict&) const = default;
};

// What reconciling both sides decided for one path.
using ReconcileAction = std::variant<Write, Keep, Remove, Conflict>;

// The tree that the private source index describes: NUL-separated records of a mode and an
// object id between spaces, a tab and the path (empty records skipped, invalid UTF-8 repaired,
// a later record of a path replacing an earlier one). Throws RPCErrorInfo (invalid, "Invalid
// private source index.") at the first record without a tab or without exactly two fields
// before it.
Tree readSourceIndex(std::string_view index);

// The path's folder: its non-empty components but the last, joined with "/"; empty for a name
// at the root.
std::string parentFolder(std::string_view path);

// The path's last non-empty component; empty when it has none.
std::string lastComponent(std::string_view path);

// The paths of the list that the tree (or manifest) holds, in list order, repeats kept.
template <typename PathMap>
std::vector<std::string> presentPaths(const std::vector<std::string>& paths, const PathMap& map)
{
    std::vector<std::string> present;
    for (const std::string& path : paths) {
        if (map.contains(path))
            present.push_back(path);
    }
    return present;
}

// The object id that stands for "no object" beside `objectId`: as many "0" as it has
// characters (40 for SHA-1, 64 for SHA-256).
std::string zeroObjectId(std::string_view objectId);

// Sorts index records (mode and object id, a tab, the path) by their paths in the standard
// order of texts, stably.
void sortInIndexOrder(std::vector<std::string>& records);

// Whether the first path has more non-empty components than the second.
bool isDeeper(std::string_view first, std::string_view second);

// The paths, deeper ones first, so that a folder's contents come before the folder; paths of
// equal depth keep their order.
std::vector<std::string> deepestFirst(std::vector<std::string> paths);

// Removes a file, or a folder with its contents, ignoring every failure (nothing there among
// them).
void removeQuietly(const std::filesystem::path& path);

} // namespace AmbrelClient::GitHistoryRecords
