#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Support {

// The files and folders of project folders, listed once and searched by name: the composer's
// "@" suggestions and the devices' file search. Holds no state.
struct ProjectFileIndex {
    struct Entry {
        // The root joined with `relative`, without a trailing "/".
        std::filesystem::path url;
        // "/" between components; a folder's ends in "/".
        std::string relative;
        bool isDirectory = false;
        bool operator==(const Entry&) const = default;
    };

    // Paths the walk never lists or enters.
    static constexpr std::array<std::string_view, 10> skippedNames{"node_modules", ".git", "build", "dist",
        "DerivedData", ".build", "Pods", ".venv", "venv", "__pycache__"};
    // File paths kept per root, from either source.
    static constexpr std::size_t maxFilesPerRoot = 30'000;

    // Per root in order: its files (git's list, else the walk; at most 30,000), then one entry
    // per folder that holds a listed file, in no particular order. Never fails.
    static asio::awaitable<std::vector<Entry>> load(std::vector<std::filesystem::path> roots);

    // The tracked and untracked, not ignored files of the root as git lists them, through the
    // read-only git runner and its time-out; absent when git fails, times out or the root is
    // outside a work tree.
    static asio::awaitable<std::optional<std::vector<std::string>>> gitFiles(std::filesystem::path root);

    // The files below the root, skipping hidden items and `skippedNames`; follows no link into a
    // folder; at most 30,000. Empty when the root cannot be read. Blocks.
    static std::vector<std::string> scanFiles(const std::filesystem::path& root);

    // At most `limit` entries, best first. An empty query gives the files directly in a root in
    // standard text order. Otherwise, comparing in lower case: the name equal to the query, the
    // name beginning with it, the name containing it, then the path containing it, each rank
    // ordered by path length (counted up to 999 characters); ties keep list order.
    static std::vector<Entry> search(const std::vector<Entry>& entries, std::string_view query, std::size_t limit);
};

} // namespace Ambrel::Support
