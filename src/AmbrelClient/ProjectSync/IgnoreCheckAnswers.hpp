#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace AmbrelClient {

// The answers of earlier ignore checks by everything git reads to give them: the program, the
// repository's exclude file, the excludes file, the work tree's .gitignore files along the
// paths and the kind of each path and folder on the way there. Those the same, git's answer is
// the same, whatever folders hold them, so a check met again is answered without running git.
// Thread-safe.
class IgnoreCheckAnswers {
public:
    // Everything is forgotten at once when more answers than this would be kept.
    static constexpr std::size_t maxAnswers = 512;

    static IgnoreCheckAnswers& shared();

    // What names the check's inputs; none when one of them cannot be read as a plain file or
    // folder, so that the check runs.
    static std::optional<std::string> keyOf(const std::filesystem::path& git, const std::vector<std::string>& paths,
        const std::filesystem::path& gitDirectory, const std::filesystem::path& workTree,
        const std::optional<std::filesystem::path>& excludesFile);

    std::optional<std::set<std::string>> find(const std::string& key) const;
    void remember(const std::string& key, const std::set<std::string>& ignored);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> answers_;
};

} // namespace AmbrelClient
