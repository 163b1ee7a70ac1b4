#include "Ambrel/Store/LineDiff.hpp"

#include <algorithm>
#include <iterator>

namespace Ambrel::Store::LineDiff {

namespace {

using Lines = std::span<const std::string>;
using AmbrelProtocol::DiffStat;
using AmbrelProtocol::FileDiff;

constexpr std::size_t patchContextLines = 3;

void appendSteps(std::vector<Op>& steps, Op::Kind kind, Lines lines)
{
    for (const auto& line : lines)
        steps.push_back({kind, line});
}

std::vector<Op> blockReplacement(Lines oldLines, Lines newLines)
{
    std::vector<Op> steps;
    steps.reserve(oldLines.size() + newLines.size());
    appendSteps(steps, Op::Kind::Delete, oldLines);
    appendSteps(steps, Op::Kind::Insert, newLines);
    return steps;
}

// The furthest old-line position that each pass of the search reached on each of its
// diagonals k = -d, -d+2, ..., d (the diagonal of a point is x - y). Backtracking needs only
// these: the pass before d is all that the choices of pass d read. So pass d keeps d + 1
// values, about D²/2 in all, where a trace of whole arrays would keep D·(2·(N + M) + 1).
class Trace {
public:
    int lastPass() const { return static_cast<int>(passes_.size()) - 1; }
    std::size_t bytesWithPass(int pass) const
    {
        return bytes_ + (static_cast<std::size_t>(pass) + 1) * sizeof(int);
    }

    void beginPass(int pass)
    {
        passes_.emplace_back();
        passes_.back().reserve(static_cast<std::size_t>(pass) + 1);
        bytes_ = bytesWithPass(pass);
    }
    void record(int furthest) { passes_.back().push_back(furthest); }

    // The furthest position on `diagonal` before pass `pass` ran, that is after the pass
    // before it; every diagonal starts at 0.
    int before(int pass, int diagonal) const
    {
        if (pass == 0)
            return 0;
        return passes_[static_cast<std::size_t>(pass) - 1][static_cast<std::size_t>(diagonal + pass - 1) / 2];
    }

private:
    std::vector<std::vector<int>> passes_;
    std::size_t bytes_ = 0;
};

// Which diagonal the best path to `diagonal` in pass `pass` came from: the one above (an
// insertion) or the one to the left (a deletion, also on a tie). The forward search and the
// backtrack use the same rule.
template <typename Furthest>
int previousDiagonal(int pass, int diagonal, Furthest furthest)
{
    if (diagonal == -pass || (diagonal != pass && furthest(diagonal - 1) < furthest(diagonal + 1)))
        return diagonal + 1;
    return diagonal - 1;
}

// The forward search; absent when its trace would pass maxTraceBytes.
std::optional<Trace> search(Lines oldLines, Lines newLines)
{
    const int oldCount = static_cast<int>(oldLines.size());
    const int newCount = static_cast<int>(newLines.size());
    const int maxPasses = oldCount + newCount;
    // furthest[k + maxPasses + 1]: the furthest position on diagonal k, which may still hold
    // the value of two passes before where this pass has not reached yet.
    std::vector<int> furthest(2 * static_cast<std::size_t>(maxPasses) + 3, 0);
    auto at = [&furthest, maxPasses](int diagonal) -> int& {
        return furthest[static_cast<std::size_t>(diagonal + maxPasses + 1)];
    };
    Trace trace;
    for (int pass = 0; pass <= maxPasses; ++pass) {
        if (trace.bytesWithPass(pass) > maxTraceBytes)
            return std::nullopt;
        trace.beginPass(pass);
        for (int diagonal = -pass; diagonal <= pass; diagonal += 2) {
            const int from = previousDiagonal(pass, diagonal, at);
            int x = from > diagonal ? at(from) : at(from) + 1;
            int y = x - diagonal;
            while (x < oldCount && y < newCount && oldLines[static_cast<std::size_t>(x)] == newLines[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            at(diagonal) = x;
            trace.record(x);
            if (x >= oldCount && y >= newCount)
                return trace;
        }
    }
    return trace;
}

std::vector<Op> backtrack(const Trace& trace, Lines oldLines, Lines newLines)
{
    int x = static_cast<int>(oldLines.size());
    int y = static_cast<int>(newLines.size());
    std::vector<Op> steps;
    for (int pass = trace.lastPass(); pass >= 0; --pass) {
        const int diagonal = x - y;
        const int from = previousDiagonal(pass, diagonal, [&](int k) { return trace.before(pass, k); });
        const int fromX = trace.before(pass, from);
        const int fromY = fromX - from;
        for (; x > fromX && y > fromY; --x, --y)
            steps.push_back({Op::Kind::Equal, oldLines[static_cast<std::size_t>(x) - 1]});
        if (pass > 0) {
            if (x == fromX)
                steps.push_back({Op::Kind::Insert, newLines[static_cast<std::size_t>(y) - 1]});
            else
                steps.push_back({Op::Kind::Delete, oldLines[static_cast<std::size_t>(x) - 1]});
        }
        x = fromX;
        y = fromY;
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

char marker(Op::Kind kind)
{
    switch (kind) {
    case Op::Kind::Equal:
        return ' ';
    case Op::Kind::Insert:
        return '+';
    case Op::Kind::Delete:
        return '-';
    }
    return ' ';
}

// The line numbers of the old and new text at which each step stands.
struct Numbered {
    std::size_t oldNumber = 1;
    std::size_t newNumber = 1;
};

std::vector<Numbered> numbered(std::span<const Op> steps)
{
    std::vector<Numbered> numbers;
    numbers.reserve(steps.size());
    Numbered next;
    for (const auto& step : steps) {
        numbers.push_back(next);
        if (step.kind != Op::Kind::Insert)
            ++next.oldNumber;
        if (step.kind != Op::Kind::Delete)
            ++next.newNumber;
    }
    return numbers;
}

struct Hunk {
    std::size_t first = 0;
    std::size_t last = 0;
};

// Changes separated by up to 2·context equal lines share a hunk.
std::vector<Hunk> hunks(std::span<const Op> steps, std::size_t context)
{
    std::vector<Hunk> ranges;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        if (steps[index].kind == Op::Kind::Equal)
            continue;
        const Hunk range{index > context ? index - context : 0, std::min(index + context, steps.size() - 1)};
        if (!ranges.empty() && ranges.back().last + 1 >= range.first)
            ranges.back().last = std::max(ranges.back().last, range.last);
        else
            ranges.push_back(range);
    }
    return ranges;
}

void appendHunk(std::string& text, std::span<const Op> steps, const std::vector<Numbered>& numbers, Hunk range)
{
    std::size_t oldCount = 0;
    std::size_t newCount = 0;
    for (std::size_t index = range.first; index <= range.last; ++index) {
        oldCount += steps[index].kind != Op::Kind::Insert ? 1 : 0;
        newCount += steps[index].kind != Op::Kind::Delete ? 1 : 0;
    }
    const std::size_t oldStart = numbers[range.first].oldNumber - (oldCount == 0 ? 1 : 0);
    const std::size_t newStart = numbers[range.first].newNumber - (newCount == 0 ? 1 : 0);
    text += "@@ -" + std::to_string(oldStart) + "," + std::to_string(oldCount) + " +" + std::to_string(newStart) + ","
        + std::to_string(newCount) + " @@\n";
    for (std::size_t index = range.first; index <= range.last; ++index) {
        text += marker(steps[index].kind);
        text += steps[index].text;
        text += '\n';
    }
}

} // namespace

std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            break;
        result.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        result.emplace_back(text.substr(start));
    return result;
}

std::vector<Op> diff(Lines oldLines, Lines newLines)
{
    std::size_t prefix = 0;
    while (prefix < oldLines.size() && prefix < newLines.size() && oldLines[prefix] == newLines[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix
        && oldLines[oldLines.size() - 1 - suffix] == newLines[newLines.size() - 1 - suffix])
        ++suffix;

    const auto middle = editScript(oldLines.subspan(prefix, oldLines.size() - prefix - suffix),
        newLines.subspan(prefix, newLines.size() - prefix - suffix));
    std::vector<Op> steps;
    steps.reserve(prefix + middle.size() + suffix);
    appendSteps(steps, Op::Kind::Equal, oldLines.first(prefix));
    steps.insert(steps.end(), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
    appendSteps(steps, Op::Kind::Equal, oldLines.last(suffix));
    return steps;
}

std::vector<Op> editScript(Lines oldLines, Lines newLines)
{
    if (oldLines.empty() || newLines.empty() || oldLines.size() + newLines.size() > maxSearchedLines)
        return blockReplacement(oldLines, newLines);
    const auto trace = search(oldLines, newLines);
    if (!trace)
        return blockReplacement(oldLines, newLines);
    return backtrack(*trace, oldLines, newLines);
}

std::string unified(std::span<const Op> steps, std::string_view oldName, std::string_view newName, std::size_t context)
{
    std::string text = "--- " + std::string(oldName) + "\n+++ " + std::string(newName) + "\n";
    const auto ranges = hunks(steps, context);
    if (ranges.empty())
        return text;
    const auto numbers = numbered(steps);
    for (const Hunk& range : ranges)
        appendHunk(text, steps, numbers, range);
    return text;
}

FileDiff fileDiff(std::string path, const std::optional<std::string>& oldText, std::string_view newText, std::size_t limitBytes)
{
    const auto oldLines = oldText ? lines(*oldText) : std::vector<std::string>{};
    const auto newLines = lines(newText);
    const auto steps = diff(oldLines, newLines);

    FileDiff result;
    result.change = oldText ? DiffStat::Change::Modified : DiffStat::Change::Added;
    for (const auto& step : steps) {
        result.additions += step.kind == Op::Kind::Insert ? 1 : 0;
        result.deletions += step.kind == Op::Kind::Delete ? 1 : 0;
    }
    const std::string oldName = oldText ? "a/" + path : "/dev/null";
    result.setPatch(unified(steps, oldName, "b/" + path, patchContextLines), limitBytes);
    result.path = std::move(path);
    return result;
}

} // namespace Ambrel::Store::LineDiff
