/*
 * Asks git which project paths its ignore rules exclude, shielded from the system's and the user's
 * git configuration. Both public operations go through runGit, which adds the overrides, the
 * cleaned environment and the limits, and throws unless the run ended acceptably. checkIgnored
 * writes the paths to git's standard input and splits the answer into a set. The object itself
 * holds only its limits, so calls share no changing state.
 */
#include "AmbrelClient/IsolatedGit.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::RPCErrorInfo;

constexpr std::size_t errorTailBytes = 800;

bool isContinuationByte(char byte)
{
    // UTF-8 continuation bytes have the bits 10xxxxxx: 0xA9 masks to 0x80 and matches, while the
    // lead byte 0xC3 masks to 0xC0 and does not.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The last bytes of standard error as text. A character cut at the start of the tail becomes
// one replacement character, however many of its bytes remain.
std::string errorTail(std::string_view standardError)
{
    // The min keeps the subtraction from wrapping: 1000 bytes start at 200, 300 bytes start at 0.
    std::string_view tail = standardError.substr(standardError.size() - std::min(standardError.size(), errorTailBytes));
    std::string text;
    // Only a shortened tail can start inside a character; a stray byte at the start of a complete
    // text is left to repairedUTF8.
    if (tail.size() < standardError.size() && !tail.empty() && isContinuationByte(tail.front())) {
        // A character has at most three bytes after its first.
        for (int count = 0; count < 3 && !tail.empty() && isContinuationByte(tail.front()); ++count)
            tail.remove_prefix(1);
        text = "\xEF\xBF\xBD";
    }
    return text + Foundation::UnicodeText::repairedUTF8(tail);
}

RPCErrorInfo rulesFailure(std::string_view standardError)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
        "Could not read project .gitignore rules. Source scanning stopped without copying files. "
            + errorTail(standardError));
}

std::map<std::string, std::string> isolatedEnvironment()
{
    std::map<std::string, std::string> environment = Ambrel::Support::Shell::environmentWithoutGit();
    // These two shut out the system-wide and the per-user configuration, either of which could
    // name further ignore files. The prompt setting makes git fail instead of waiting for input at
    // a terminal.
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    environment["GIT_CONFIG_GLOBAL"] = "/dev/null";
    environment["GIT_TERMINAL_PROMPT"] = "0";
    return environment;
}

// Git reads a path that begins with ":" as pathspec magic, which would judge another path or
// fail the whole check; "./" in front keeps it literal and is taken off git's answer again.
std::string literalPathspec(const std::string& path)
{
    return path.starts_with(':') ? "./" + path : path;
}

std::string fromLiteralPathspec(std::string path)
{
    // Only the exact prefix "./:" is shortened, so "./:a" becomes ":a" while "./a" stays as it is.
    if (path.starts_with("./:"))
        path.erase(0, 2);
    return path;
}

// check-ignore exits with 1 when no path is ignored, which is an answer and not an error; for
// other commands 1 is a failure. A child that did not exit normally is refused whatever its
// number.
bool isAccepted(const Platform::ChildExit& exit, IsolatedGit::ExitOne exitOne)
{
    if (exit.kind != Platform::ChildExit::Kind::Exited)
        return false;
    return exit.number == 0 || (exit.number == 1 && exitOne == IsolatedGit::ExitOne::MeansNoMatch);
}

} // namespace

IsolatedGit::IsolatedGit(GitRunLimits limits)
    : limits_(std::move(limits))
{
}

std::string IsolatedGit::runGit(std::vector<std::string> arguments, const std::filesystem::path& folder,
                                std::optional<std::string> input, ExitOne exitOne) const
{
    // For a setting given twice git takes the last value, so these come first and checkIgnored can
    // still put its own core.excludesFile after them.
    std::vector<std::string> full{"-c", "core.hooksPath=/dev/null", "-c", "core.excludesFile=/dev/null"};
    full.insert(full.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    Platform::ProcessRunResult run = Platform::runProcessToCompletion({
        .executable = limits_.git,
        .arguments = std::move(full),
        .workingFolder = folder,
        .environment = isolatedEnvironment(),
        .standardInput = std::move(input),
        .timeout = limits_.isolated,
        .maxOutputBytes = limits_.maxOutputBytes,
        .terminationGrace = limits_.killGrace,
    });
    if (!run.exit)
        throw std::runtime_error(run.launchError);
    // A timed-out or truncated run is refused even with exit code 0: a partial list would make
    // ignored paths look as if they were not.
    if (!isAccepted(*run.exit, exitOne) || run.timedOut || run.outputTruncated)
        throw rulesFailure(run.standardError);
    // The explicit move is needed because a member of a local variable is otherwise copied on
    // return.
    return std::move(run.standardOutput);
}

void IsolatedGit::createScratchRepository(const std::filesystem::path& scratch,
                                          const std::filesystem::path& projectRoot) const
{
    runGit({"init", "--bare", "--quiet", scratch.string()}, projectRoot, std::nullopt, ExitOne::Fails);
}

std::set<std::string> IsolatedGit::checkIgnored(const std::vector<std::string>& paths,
                                                const std::filesystem::path& gitDirectory,
                                                const std::filesystem::path& workTree,
                                                const std::optional<std::filesystem::path>& excludesFile) const
{
    if (paths.empty())
        return {};
    std::string input;
    for (const auto& path : paths) {
        // With -z both input and output are separated by NUL, so a path may contain newlines and
        // git does not quote it.
        input += literalPathspec(path);
        input.push_back('\0');
    }
    const std::string rules = excludesFile ? excludesFile->string() : "/dev/null";
    // With --no-index the rules decide alone; otherwise a path tracked in the index would not be
    // reported as ignored.
    const std::string output = runGit({"--git-dir", gitDirectory.string(), "--work-tree", workTree.string(), "-c",
                                          "core.excludesFile=" + rules, "check-ignore", "--no-index", "-z", "--stdin"},
        workTree, std::move(input), ExitOne::MeansNoMatch);
    std::set<std::string> ignored;
    std::size_t start = 0;
    while (start < output.size()) {
        // Without a closing NUL, find gives npos and the min ends the piece at the end of the
        // output. "a\0b\0" yields 0 to 1 and 2 to 3, then start is 4 and the loop stops.
        const std::size_t end = std::min(output.find('\0', start), output.size());
        if (end > start)
            ignored.insert(fromLiteralPathspec(
                Foundation::UnicodeText::repairedUTF8(std::string_view(output).substr(start, end - start))));
        start = end + 1;
    }
    return ignored;
}

} // namespace AmbrelClient
