#pragma once

#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What changed in a project between two code snapshots. Only reads; never fails: an unusable
// project, ids of mixed forms or unknown revisions give empty lists.
namespace Ambrel::Store {

using ChangeMap = std::map<std::string, AmbrelProtocol::DiffStat::Change>;

// The most files one call of codeDiff gives patches for.
inline constexpr std::size_t maxFileDiffs = 200;

// One DiffStat per changed file, in git's order.
asio::awaitable<std::vector<AmbrelProtocol::DiffStat>> codeDiffStats(std::filesystem::path project, std::string from,
                                                                     std::string to);

// One FileDiff per changed file, for the first 200; a patch longer than `limit` UTF-8 bytes is
// cut to the whole characters that fit and marked truncated.
asio::awaitable<std::vector<AmbrelProtocol::FileDiff>> codeDiff(std::filesystem::path project, std::string from,
                                                                std::string to, std::size_t limit);

// The kinds of a "git diff --name-status" listing, keyed by (new) path; later lines win.
ChangeMap parseNameStatus(std::string_view listing);

// One "git diff --numstat" line; absent when it has fewer than three fields.
std::optional<AmbrelProtocol::DiffStat> parseNumstatLine(std::string_view line, const ChangeMap& changes);

// The new path of a path in git's rename notation: "a => b", "src/{a => b}/f.c".
std::string renamedPath(std::string_view path);

// The (status, path) pairs of a "git diff --name-status -z" listing; an odd last piece is
// dropped, as are empty pieces.
std::vector<std::pair<std::string, std::string>> parseNulPairs(std::string_view listing);

} // namespace Ambrel::Store
