#include "AmbrelClient/HistorySync/Git/GitRunner.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <regex>
#include <stdexcept>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
namespace UnicodeText = Foundation::UnicodeText;

constexpr std::string_view failurePrefix = "Sync did not finish. No task was restarted. ";
constexpr std::string_view interruptedDetail
    = "The transfer was interrupted or timed out. Check the connection and retry.";
constexpr std::string_view oversizedDetail = "Git's answer was too large to read.";
constexpr std::size_t detailCharacters = 600;
constexpr std::size_t detailLines = 3;

// The phases whose lines report progress, tried in this order.
constexpr std::array<std::string_view, 5> progressPhases{
    "Counting objects", "Compressing objects", "Writing objects", "Receiving objects", "Resolving deltas"};

// Lines holding one of these are progress, left out of a failure's detail.
constexpr std::array<std::string_view, 6> progressMarkers{"Enumerating objects:", "Counting objects:",
    "Compressing objects:", "Writing objects:", "Receiving objects:", "Resolving deltas:"};

// The line breaks a failure's standard error is split at besides the ASCII ones: next line,
// line separator and paragraph separator.
constexpr std::array<std::string_view, 3> unicodeLineBreaks{"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};

// No hook runs, nothing is signed, no credential helper is asked, no local or external
// transport or redirect is taken, and a stalled transfer ends. Large files cost only their
// transfer: a fetched pack is kept as it came, where unpacked into loose objects each would be
// inflated and compressed again, and a file over 8 MiB is sent whole, without a search for a
// delta that would read it many times over.
const std::vector<std::string>& safetyArguments()
{
    static const std::vector<std::string> arguments{"-c", "core.hooksPath=/dev/null", "-c", "commit.gpgSign=false",
        "-c", "credential.helper=", "-c", "protocol.file.allow=never", "-c", "protocol.ext.allow=never", "-c",
        "http.followRedirects=false", "-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=45", "-c",
        "transfer.unpackLimit=1", "-c", "core.bigFileThreshold=8m"};
    return arguments;
}

// The token travels in git's configuration environment, never on the command line.
std::map<std::string, std::string> historyEnvironment(const std::optional<std::string>& token)
{
    std::map<std::string, std::string> environment = Ambrel::Support::Shell::environmentWithoutGit();
    environment["LC_ALL"] = "C";
    environment["GIT_ATTR_NOSYSTEM"] = "1";
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    environment["GIT_CONFIG_GLOBAL"] = "/dev/null";
    environment["GIT_TERMINAL_PROMPT"] = "0";
    if (token) {
        environment["GIT_CONFIG_COUNT"] = "1";
        environment["GIT_CONFIG_KEY_0"] = "http.extraHeader";
        environment["GIT_CONFIG_VALUE_0"] = "Authorization: Bearer " + *token;
    }
    return environment;
}

// Hands each line of standard error to transferProgress as the bytes arrive. Git rewrites a
// progress line in place with carriage returns, so each update ends a line of its own.
class ProgressLines {
public:
    explicit ProgressLines(const std::function<void(const ProjectSyncProgress&)>& progress)
        : progress_(progress)
    {
    }

    void append(std::string_view bytes)
    {
        pending_ += bytes;
        std::size_t start = 0;
        for (std::size_t end = pending_.find_first_of("\r\n"); end != std::string::npos;
             end = pending_.find_first_of("\r\n", start)) {
            report(std::string_view(pending_).substr(start, end - start));
            start = end + 1;
        }
        pending_.erase(0, start);
    }

private:
    void report(std::string_view line) const
    {
        if (auto progress = GitRunner::transferProgress(UnicodeText::repairedUTF8(line)))
            progress_(*progress);
    }

    const std::function<void(const ProjectSyncProgress&)>& progress_;
    std::string pending_;
};

bool isDigit(char character)
{
    return character >= '0' && character <= '9';
}

// The first run of digits directly followed by "%", without the "%".
std::optional<std::string_view> firstPercentage(std::string_view line)
{
    std::size_t start = 0;
    while (start < line.size()) {
        if (!isDigit(line[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < line.size() && isDigit(line[end]))
            ++end;
        if (end < line.size() && line[end] == '%')
            return line.substr(start, end - start);
        start = end;
    }
    return std::nullopt;
}

std::optional<std::int64_t> decimal(std::string_view digits)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// An amount as git prints it, and the rate that may follow it.
std::optional<std::string> transferAmount(const std::string& line)
{
    static const std::regex amount(R"([0-9.]+ (?:KiB|MiB|GiB)(?: \| [0-9.]+ (?:KiB|MiB|GiB)/s)?)");
    std::smatch match;
    if (!std::regex_search(line, match, amount))
        return std::nullopt;
    return match.str();
}

bool holdsProgressMarker(std::string_view line)
{
    return std::any_of(progressMarkers.begin(), progressMarkers.end(),
                       [line](std::string_view marker) { return line.find(marker) != std::string_view::npos; });
}

// The length of the line break at the position, or 0 when none begins there.
std::size_t lineBreakLength(std::string_view text, std::size_t position)
{
    if (std::string_view("\n\v\f\r").find(text[position]) != std::string_view::npos)
        return 1;
    for (const std::string_view lineBreak : unicodeLineBreaks) {
        if (text.substr(position).starts_with(lineBreak))
            return lineBreak.size();
    }
    return 0;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t length = lineBreakLength(text, position);
        if (length == 0) {
            ++position;
            continue;
        }
        result.push_back(text.substr(start, position - start));
        position += length;
        start = position;
    }
    result.push_back(text.substr(start));
    return result;
}

void replaceAll(std::string& text, std::string_view found, std::string_view replacement)
{
    for (std::size_t position = text.find(found); position != std::string::npos;
         position = text.find(found, position + replacement.size()))
        text.replace(position, found.size(), replacement);
}

RPCErrorInfo failure(std::string_view detail)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Unavailable, std::string(failurePrefix) + std::string(detail));
}

} // namespace

GitRunner::GitRunner(GitRunLimits limits)
    : limits_(std::move(limits))
{
}

asio::awaitable<GitHistoryRecords::Result> GitRunner::runGit(GitCommand command) const
{
    std::vector<std::string> arguments = safetyArguments();
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    ProgressLines progressLines(command.progress);
    std::function<void(std::string_view)> onStandardError;
    if (command.progress)
        onStandardError = [&progressLines](std::string_view bytes) { progressLines.append(bytes); };
    Platform::ProcessRunRequest request{
        .executable = limits_.git,
        .arguments = std::move(arguments),
        .workingFolder = command.folder,
        .environment = historyEnvironment(command.token),
        .standardInput = std::move(command.input),
        .timeout = timeLimit(command.arguments),
        .maxOutputBytes = limits_.maxOutputBytes,
        .terminationGrace = limits_.killGrace,
        .onStandardError = std::move(onStandardError),
    };
    Platform::ProcessRunResult run = co_await Platform::runProcess(std::move(request));
    if (!run.exit)
        throw std::runtime_error(run.launchError);
    if (run.outputTruncated)
        throw failure(oversizedDetail);
    const bool succeeded = run.exit->succeeded() && !run.timedOut;
    if (!succeeded && !(command.allowFailure && !run.exit->succeeded()))
        throw failure(failureDetail(run.standardError, command.token));
    co_return GitHistoryRecords::Result{run.exit->number, std::move(run.standardOutput)};
}

std::optional<ProjectSyncProgress> GitRunner::transferProgress(std::string_view line)
{
    for (const std::string_view phase : progressPhases) {
        if (line.find(phase) == std::string_view::npos)
            continue;
        const std::optional<std::string_view> digits = firstPercentage(line);
        const std::optional<std::int64_t> percent = digits ? decimal(*digits) : std::nullopt;
        if (!percent)
            continue;
        std::string message = std::string(phase) + " · " + std::to_string(*percent) + "%";
        if (auto amount = transferAmount(std::string(line)))
            message += " · " + *amount;
        return ProjectSyncProgress{.message = std::move(message), .completed = *percent, .total = 100, .bytes = std::nullopt};
    }
    return std::nullopt;
}

std::string GitRunner::failureDetail(std::string_view standardError, const std::optional<std::string>& token)
{
    std::string text = UnicodeText::repairedUTF8(standardError);
    if (token && !token->empty())
        replaceAll(text, *token, "[redacted]");
    std::vector<std::string> chosen;
    for (const std::string_view line : lines(text)) {
        if (!UnicodeText::trimmed(line, UnicodeText::Spaces::Horizontal).empty() && !holdsProgressMarker(line))
            chosen.emplace_back(line);
    }
    if (chosen.empty())
        return std::string(interruptedDetail);
    chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(std::min(chosen.size(), detailLines)));
    return UnicodeText::suffixCharacters(UnicodeText::joined(chosen, " "), detailCharacters);
}

std::chrono::milliseconds GitRunner::timeLimit(const std::vector<std::string>& arguments) const
{
    const bool transfers = std::any_of(arguments.begin(), arguments.end(),
                                       [](const std::string& argument) { return argument == "push" || argument == "fetch"; });
    return transfers ? limits_.transfer : limits_.local;
}

} // namespace AmbrelClient
