/*
 * Runs git to compare two code snapshots and turns its text output into per-file records.
 * codeDiffStats runs git diff twice, for line counts and for kinds of change, and joins the two by
 * path; for that, parseNameStatus and parseNumstatLine must both name a renamed file by its new
 * path. codeDiff starts from those stats and runs git once more for each file, up to maxFileDiffs,
 * to get its patch. Both snapshot ids must be of the same form, since the form of the first picks
 * the git environment.
 */
#include "Ambrel/Store/TurnDiff.hpp"

#include "Ambrel/Store/CodeHistory.hpp"

#include <charconv>
#include <cstdint>

namespace Ambrel::Store {

namespace {

using namespace std::chrono_literals;
using AmbrelProtocol::DiffStat;

// The pieces of the text between separators, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separator)
{
    // "a\n\nb" split at "\n" gives "a" and "b", and an empty text gives no pieces. The separator
    // must not be empty, or find would match at 0 forever.
    std::vector<std::string_view> result;
    while (true) {
        const std::size_t found = text.find(separator);
        const std::string_view piece = text.substr(0, found);
        if (!piece.empty())
            result.push_back(piece);
        if (found == std::string_view::npos)
            return result;
        text.remove_prefix(found + separator.size());
    }
}

// The text after the last separator, or the whole text without one.
std::string_view lastPiece(std::string_view text, std::string_view separator)
{
    const std::size_t found = text.rfind(separator);
    return found == std::string_view::npos ? text : text.substr(found + separator.size());
}

// A whole decimal field with an optional sign; 0 for anything else (git's "-" of a binary file).
std::int64_t countField(std::string_view field)
{
    // from_chars accepts a minus but no plus, so the plus is removed first.
    if (field.starts_with('+'))
        field.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The end check refuses a number with a tail: "12x" stops after "12" and counts as 0.
    if (field.empty() || error != std::errc{} || end != field.data() + field.size())
        return 0;
    return value;
}

// Looks at one letter, so a scored status such as "R100" still gives Renamed; letters not listed
// here count as Modified.
DiffStat::Change changeOfStatus(char status)
{
    switch (status) {
    case 'A': return DiffStat::Change::Added;
    case 'D': return DiffStat::Change::Deleted;
    case 'R': return DiffStat::Change::Renamed;
    default: return DiffStat::Change::Modified;
    }
}

std::vector<std::string> diffArguments(std::vector<std::string> leading, std::string from, std::string to)
{
    // -M turns on rename detection, and the other switches keep colour codes and external or
    // text-conversion programs out of the output. The revisions come last so that codeDiff can
    // append "--" and a path.
    leading.insert(
        leading.end(), {"-M", "--no-color", "--no-ext-diff", "--no-textconv", std::move(from), std::move(to)});
    return leading;
}

} // namespace

ChangeMap parseNameStatus(std::string_view listing)
{
    ChangeMap changes;
    for (const std::string_view line : pieces(listing, "\n")) {
        const std::vector<std::string_view> fields = pieces(line, "\t");
        if (fields.empty())
            continue;
        // The last field is the new path: "R100\told.c\tnew.c" is stored under "new.c" as Renamed.
        changes[std::string(fields.back())] = changeOfStatus(fields.front().front());
    }
    return changes;
}

std::optional<DiffStat> parseNumstatLine(std::string_view line, const ChangeMap& changes)
{
    const std::vector<std::string_view> fields = pieces(line, "\t");
    if (fields.size() < 3)
        return std::nullopt;
    std::string path(fields[2]);
    // A rename arrives either as one field in arrow notation, which renamedPath resolves, or with
    // further fields, where the fourth is taken as the path.
    if (path.find(" => ") != std::string::npos)
        path = fields.size() == 3 ? renamedPath(path) : std::string(fields[3]);
    DiffStat stat;
    const auto known = changes.find(path);
    stat.change = known == changes.end() ? DiffStat::Change::Modified : known->second;
    stat.path = std::move(path);
    stat.additions = countField(fields[0]);
    stat.deletions = countField(fields[1]);
    return stat;
}

std::string renamedPath(std::string_view path)
{
    const std::size_t open = path.find('{');
    // A "}" counts only after the "{"; without such a pair the text after the last arrow is the
    // new path.
    const std::size_t close = open == std::string_view::npos ? open : path.find('}', open);
    if (close == std::string_view::npos)
        return std::string(lastPiece(path, " => "));
    std::string joined = std::string(path.substr(0, open))
        + std::string(lastPiece(path.substr(open + 1, close - open - 1), " => ")) + std::string(path.substr(close + 1));
    // An empty new side leaves a double slash: "src/{old => }/f.c" joins to "src//f.c", which
    // becomes "src/f.c".
    std::string result;
    for (std::size_t at = 0; at < joined.size(); ++at) {
        if (joined.compare(at, 2, "//") == 0) {
            result.push_back('/');
            ++at;
        } else {
            result.push_back(joined[at]);
        }
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> parseNulPairs(std::string_view listing)
{
    // The length is given because a plain literal would end at the NUL and make an empty
    // separator.
    const std::vector<std::string_view> fields = pieces(listing, std::string_view("\0", 1));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t at = 0; at + 1 < fields.size(); at += 2)
        pairs.emplace_back(fields[at], fields[at + 1]);
    return pairs;
}

asio::awaitable<std::vector<DiffStat>> codeDiffStats(std::filesystem::path project, std::string from, std::string to)
{
    const bool history = isHistorySnapshot(from);
    const std::optional<GitEnvironment> environment = co_await codeHistoryEnvironment(project, history);
    if (!environment || history != isHistorySnapshot(to))
        co_return std::vector<DiffStat>{};
    const std::string fromRevision = snapshotRevision(from);
    const std::string toRevision = snapshotRevision(to);
    std::vector<std::string> countArguments = diffArguments(gitArguments("diff", "--numstat"), fromRevision, toRevision);
    const Support::Shell::Result counts
        = co_await runCodeGit(project, history, std::move(countArguments), *environment, 60s);
    std::vector<std::string> kindArguments
        = diffArguments(gitArguments("diff", "--name-status"), fromRevision, toRevision);
    const Support::Shell::Result kinds
        = co_await runCodeGit(project, history, std::move(kindArguments), *environment, 60s);
    const ChangeMap changes = parseNameStatus(kinds.standardOutput);
    std::vector<DiffStat> stats;
    for (const std::string_view line : pieces(counts.standardOutput, "\n")) {
        if (std::optional<DiffStat> stat = parseNumstatLine(line, changes))
            stats.push_back(std::move(*stat));
    }
    co_return stats;
}

asio::awaitable<std::vector<AmbrelProtocol::FileDiff>> codeDiff(std::filesystem::path project, std::string from,
                                                                std::string to, std::size_t limit)
{
    const std::vector<DiffStat> stats = co_await codeDiffStats(project, from, to);
    const bool history = isHistorySnapshot(from);
    const std::optional<GitEnvironment> environment = co_await codeHistoryEnvironment(project, history);
    std::vector<AmbrelProtocol::FileDiff> diffs;
    // Ids of mixed forms need no check of their own here, since they already gave empty stats.
    if (!environment)
        co_return diffs;
    const std::size_t count = std::min(stats.size(), maxFileDiffs);
    for (std::size_t index = 0; index < count; ++index) {
        const DiffStat& stat = stats[index];
        std::vector<std::string> arguments
            = diffArguments(gitArguments("diff"), snapshotRevision(from), snapshotRevision(to));
        // The "--" makes git take what follows as a path even when it could be read as a revision
        // or an option.
        arguments.insert(arguments.end(), {"--", stat.path});
        const Support::Shell::Result patch
            = co_await runCodeGit(project, history, std::move(arguments), *environment, 60s);
        AmbrelProtocol::FileDiff diff;
        diff.path = stat.path;
        diff.change = stat.change;
        diff.additions = stat.additions;
        diff.deletions = stat.deletions;
        diff.setPatch(patch.standardOutput, limit);
        diffs.push_back(std::move(diff));
    }
    co_return diffs;
}

} // namespace Ambrel::Store
