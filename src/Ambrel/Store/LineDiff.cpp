#include "Ambrel/Store/LineDiff.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace Ambrel::Store::LineDiff {

namespace {

using AmbrelProtocol::DiffStat;
using AmbrelProtocol::FileDiff;
using LineViews = std::span<const std::string_view>;

constexpr std::size_t patchContextLines = 3;
constexpr std::size_t noStop = std::numeric_limits<std::size_t>::max();

// One step of an edit script by line number, so that no text is copied while diffing: `line`
// numbers the old lines (from 0) for Equal and Delete steps, the new lines for Insert steps.
struct Step {
    Op::Kind kind;
    std::size_t line;
};

// A step with its line's text, as the unified writer takes it.
struct StepText {
    Op::Kind kind;
    std::string_view text;
};

std::vector<std::string_view> lineViews(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

std::vector<std::string_view> viewsOf(std::span<const std::string> lines)
{
    return {lines.begin(), lines.end()};
}

void appendRun(std::vector<Step>& steps, Op::Kind kind, std::size_t first, std::size_t count)
{
    for (std::size_t line = first; line < first + count; ++line)
        steps.push_back({kind, line});
}

std::vector<Step> blockReplacement(std::size_t oldCount, std::size_t newCount)
{
    std::vector<Step> steps;
    steps.reserve(oldCount + newCount);
    appendRun(steps, Op::Kind::Delete, 0, oldCount);
    appendRun(steps, Op::Kind::Insert, 0, newCount);
    return steps;
}

// The trace bytes a search that ends with pass `pass` keeps: pass d keeps d + 1 values.
std::size_t traceBytesThrough(std::size_t pass)
{
    return (pass + 1) * (pass + 2) / 2 * sizeof(int);
}

// The lines as small numbers, equal exactly where the texts are, so that the search compares
// numbers. Also tells the fewest steps any script needs: every line beyond the matches that
// the counts of equal lines allow must be deleted or inserted.
struct NumberedLines {
    std::vector<int> oldLines;
    std::vector<int> newLines;
    std::size_t fewestSteps = 0;
};

NumberedLines numberedLines(LineViews oldLines, LineViews newLines)
{
    std::unordered_map<std::string_view, int> numbers;
    numbers.reserve(oldLines.size() + newLines.size());
    std::vector<std::size_t> oldCounts;
    std::vector<std::size_t> newCounts;
    auto number = [&](std::string_view line) {
        const auto [found, added] = numbers.try_emplace(line, static_cast<int>(numbers.size()));
        if (added) {
            oldCounts.push_back(0);
            newCounts.push_back(0);
        }
        return found->second;
    };
    NumberedLines result;
    for (const auto line : oldLines) {
        result.oldLines.push_back(number(line));
        ++oldCounts[static_cast<std::size_t>(result.oldLines.back())];
    }
    for (const auto line : newLines) {
        result.newLines.push_back(number(line));
        ++newCounts[static_cast<std::size_t>(result.newLines.back())];
    }
    std::size_t possibleMatches = 0;
    for (std::size_t index = 0; index < oldCounts.size(); ++index)
        possibleMatches += std::min(oldCounts[index], newCounts[index]);
    result.fewestSteps = oldLines.size() + newLines.size() - 2 * possibleMatches;
    return result;
}

// The furthest old-line position that each pass of the search reached on each of its
// diagonals k = -d, -d+2, ..., d (the diagonal of a point is x - y). Backtracking needs only
// these: the pass before d is all that the choices of pass d read. So pass d keeps d + 1
// values, about D²/2 in all, where a trace of whole arrays would keep D·(2·(N + M) + 1).
class Trace {
public:
    int lastPass() const { return static_cast<int>(passes_.size()) - 1; }

    void beginPass(int pass)
    {
        passes_.emplace_back();
        passes_.back().reserve(static_cast<std::size_t>(pass) + 1);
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
std::optional<Trace> search(const std::vector<int>& oldLines, const std::vector<int>& newLines)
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
        if (traceBytesThrough(static_cast<std::size_t>(pass)) > maxTraceBytes)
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

std::vector<Step> backtrack(const Trace& trace, std::size_t oldCount, std::size_t newCount)
{
    int x = static_cast<int>(oldCount);
    int y = static_cast<int>(newCount);
    std::vector<Step> steps;
    for (int pass = trace.lastPass(); pass >= 0; --pass) {
        const int diagonal = x - y;
        const int from = previousDiagonal(pass, diagonal, [&](int k) { return trace.before(pass, k); });
        const int fromX = trace.before(pass, from);
        const int fromY = fromX - from;
        for (; x > fromX && y > fromY; --x, --y)
            steps.push_back({Op::Kind::Equal, static_cast<std::size_t>(x) - 1});
        if (pass > 0) {
            if (x == fromX)
                steps.push_back({Op::Kind::Insert, static_cast<std::size_t>(y) - 1});
            else
                steps.push_back({Op::Kind::Delete, static_cast<std::size_t>(x) - 1});
        }
        x = fromX;
        y = fromY;
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

std::vector<Step> editSteps(LineViews oldLines, LineViews newLines)
{
    if (oldLines.empty() || newLines.empty() || oldLines.size() + newLines.size() > maxSearchedLines)
        return blockReplacement(oldLines.size(), newLines.size());
    const auto numbered = numberedLines(oldLines, newLines);
    // A search that needs more passes than its trace may hold would end in the same block
    // replacement; most large unrelated edits are known to before the search starts.
    if (traceBytesThrough(numbered.fewestSteps) > maxTraceBytes)
        return blockReplacement(oldLines.size(), newLines.size());
    const auto trace = search(numbered.oldLines, numbered.newLines);
    if (!trace)
        return blockReplacement(oldLines.size(), newLines.size());
    return backtrack(*trace, oldLines.size(), newLines.size());
}

std::vector<Step> diffSteps(LineViews oldLines, LineViews newLines)
{
    std::size_t prefix = 0;
    while (prefix < oldLines.size() && prefix < newLines.size() && oldLines[prefix] == newLines[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix
        && oldLines[oldLines.size() - 1 - suffix] == newLines[newLines.size() - 1 - suffix])
        ++suffix;
    const std::size_t oldMiddle = oldLines.size() - prefix - suffix;
    const std::size_t newMiddle = newLines.size() - prefix - suffix;

    std::vector<Step> steps;
    appendRun(steps, Op::Kind::Equal, 0, prefix);
    for (Step step : editSteps(oldLines.subspan(prefix, oldMiddle), newLines.subspan(prefix, newMiddle))) {
        step.line += prefix;
        steps.push_back(step);
    }
    appendRun(steps, Op::Kind::Equal, prefix + oldMiddle, suffix);
    return steps;
}

std::string_view textOf(Step step, LineViews oldLines, LineViews newLines)
{
    return step.kind == Op::Kind::Insert ? newLines[step.line] : oldLines[step.line];
}

std::vector<Op> operations(const std::vector<Step>& steps, LineViews oldLines, LineViews newLines)
{
    std::vector<Op> result;
    result.reserve(steps.size());
    for (const Step step : steps)
        result.push_back({step.kind, std::string(textOf(step, oldLines, newLines))});
    return result;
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

std::vector<Numbered> numbered(std::span<const StepText> steps)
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
std::vector<Hunk> hunks(std::span<const StepText> steps, std::size_t context)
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

// Appends one hunk; false once the text has grown beyond `stopAfterBytes`, at a line end.
bool appendHunk(std::string& text, std::span<const StepText> steps, const std::vector<Numbered>& numbers, Hunk range,
    std::size_t stopAfterBytes)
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
        if (text.size() > stopAfterBytes)
            return false;
        text += marker(steps[index].kind);
        text += steps[index].text;
        text += '\n';
    }
    return text.size() <= stopAfterBytes;
}

// The unified text, or its beginning up to the first line end past `stopAfterBytes`: a line
// end always ends a character, so cutting that beginning to whole characters within the
// limit gives what cutting the whole text would.
std::string writeUnified(std::span<const StepText> steps, std::string_view oldName, std::string_view newName,
    std::size_t context, std::size_t stopAfterBytes)
{
    std::string text = "--- " + std::string(oldName) + "\n+++ " + std::string(newName) + "\n";
    const auto ranges = hunks(steps, context);
    if (ranges.empty())
        return text;
    const auto numbers = numbered(steps);
    for (const Hunk& range : ranges) {
        if (!appendHunk(text, steps, numbers, range, stopAfterBytes))
            break;
    }
    return text;
}

} // namespace

std::vector<std::string> lines(std::string_view text)
{
    const auto views = lineViews(text);
    return {views.begin(), views.end()};
}

std::vector<Op> diff(std::span<const std::string> oldLines, std::span<const std::string> newLines)
{
    const auto oldViews = viewsOf(oldLines);
    const auto newViews = viewsOf(newLines);
    return operations(diffSteps(oldViews, newViews), oldViews, newViews);
}

std::vector<Op> editScript(std::span<const std::string> oldLines, std::span<const std::string> newLines)
{
    const auto oldViews = viewsOf(oldLines);
    const auto newViews = viewsOf(newLines);
    return operations(editSteps(oldViews, newViews), oldViews, newViews);
}

std::string unified(std::span<const Op> steps, std::string_view oldName, std::string_view newName, std::size_t context)
{
    std::vector<StepText> texts;
    texts.reserve(steps.size());
    for (const Op& step : steps)
        texts.push_back({step.kind, step.text});
    return writeUnified(texts, oldName, newName, context, noStop);
}

FileDiff fileDiff(std::string path, const std::optional<std::string>& oldText, std::string_view newText, std::size_t limitBytes)
{
    const auto oldLines = oldText ? lineViews(*oldText) : std::vector<std::string_view>{};
    const auto newLines = lineViews(newText);
    const auto steps = diffSteps(oldLines, newLines);

    FileDiff result;
    result.change = oldText ? DiffStat::Change::Modified : DiffStat::Change::Added;
    std::vector<StepText> texts;
    texts.reserve(steps.size());
    for (const Step step : steps) {
        result.additions += step.kind == Op::Kind::Insert ? 1 : 0;
        result.deletions += step.kind == Op::Kind::Delete ? 1 : 0;
        texts.push_back({step.kind, textOf(step, oldLines, newLines)});
    }
    const std::string oldName = oldText ? "a/" + path : "/dev/null";
    result.setPatch(writeUnified(texts, oldName, "b/" + path, patchContextLines, limitBytes), limitBytes);
    result.path = std::move(path);
    return result;
}

} // namespace Ambrel::Store::LineDiff
