#include "AmbrelClient/ProjectSync/IsolatedGit.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/ScratchFolder.hpp"
#include "Ambrel/Support/Shell.hpp"
#include "AmbrelClient/ProjectSync/IgnoreCheckAnswers.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::RPCErrorInfo;

constexpr std::size_t errorTailBytes = 800;

bool isContinuationByte(char byte)
{
    // UTF-8 continuation bytes have the form 10xxxxxx: 0x82 masks to 0x80, while the lead byte
    // 0xE2 gives 0xC0 and the letter 0x41 gives 0x40.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The last bytes of standard error as text. A character cut at the start of the tail becomes
// one replacement character, however many of its bytes remain.
std::string errorTail(std::string_view standardError)
{
    std::string_view tail = standardError.substr(standardError.size() - std::min(standardError.size(), errorTailBytes));
    std::string text;
    // Only a shortened tail can start inside a character that was whole before. If a three-byte
    // character loses its first byte to the cut, the two bytes left are dropped here and one
    // U+FFFD stands for them. Stray bytes at the start of an unshortened text are left to
    // repairedUTF8.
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
    // These keep the system and per-user configuration out of the result and make git fail instead
    // of waiting for a typed answer. The repository's own config file is still read, which is why
    // it is part of the key of a kept answer.
    std::map<std::string, std::string> environment = Ambrel::Support::Shell::environmentWithoutGit();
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
    // The colon is part of the test so that an answer such as "./a", which literalPathspec leaves
    // alone, keeps its "./".
    if (path.starts_with("./:"))
        path.erase(0, 2);
    return path;
}

// check-ignore exits with 1 when no path is ignored, which is an answer and not an error. For
// other commands 1 is a failure, so the caller says which meaning holds. An end by signal is
// refused either way.
bool isAccepted(const Platform::ChildExit& exit, IsolatedGit::ExitOne exitOne)
{
    if (exit.kind != Platform::ChildExit::Kind::Exited)
        return false;
    return exit.number == 0 || (exit.number == 1 && exitOne == IsolatedGit::ExitOne::MeansNoMatch);
}

std::string acceptedOutput(Platform::ProcessRunResult run, IsolatedGit::ExitOne exitOne)
{
    // Without an exit the program never started, so there is no standard error to quote and the
    // launch error is thrown instead.
    if (!run.exit)
        throw std::runtime_error(run.launchError);
    // An accepted exit code is not enough: a run that hit its time or output limit may have given
    // only part of the list, and paths missing from it would pass as not ignored.
    if (!isAccepted(*run.exit, exitOne) || run.timedOut || run.outputTruncated)
        throw rulesFailure(run.standardError);
    return std::move(run.standardOutput);
}

std::set<std::string> ignoredIn(const std::string& output)
{
    std::set<std::string> ignored;
    std::size_t start = 0;
    while (start < output.size()) {
        // A last record without its closing NUL still counts: for "a", NUL, "b" the second search
        // finds nothing, end becomes 3, and "b" is taken before start moves to 4 and ends the
        // loop.
        const std::size_t end = std::min(output.find('\0', start), output.size());
        if (end > start)
            ignored.insert(fromLiteralPathspec(
                Foundation::UnicodeText::repairedUTF8(std::string_view(output).substr(start, end - start))));
        start = end + 1;
    }
    return ignored;
}

} // namespace

IsolatedGit::IsolatedGit(GitRunLimits limits)
    : limits_(std::move(limits))
{
}

Platform::ProcessRunRequest IsolatedGit::runRequest(std::vector<std::string> arguments,
                                                    const std::filesystem::path& folder,
                                                    std::optional<std::string> input) const
{
    // Options given with -c must stand before the subcommand, so the caller's arguments go after
    // them. For a single-valued setting git takes the last one, which lets checkRequest name its
    // own core.excludesFile over this /dev/null.
    std::vector<std::string> full{"-c", "core.hooksPath=/dev/null", "-c", "core.excludesFile=/dev/null"};
    full.insert(full.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    return {
        .executable = limits_.git,
        .arguments = std::move(full),
        .workingFolder = folder,
        .environment = isolatedEnvironment(),
        .standardInput = std::move(input),
        .timeout = limits_.isolated,
        .maxOutputBytes = limits_.maxOutputBytes,
        .terminationGrace = limits_.killGrace,
    };
}

std::string IsolatedGit::runGit(std::vector<std::string> arguments, const std::filesystem::path& folder,
                                std::optional<std::string> input, ExitOne exitOne) const
{
    return acceptedOutput(
        Platform::runProcessToCompletion(runRequest(std::move(arguments), folder, std::move(input))), exitOne);
}

void IsolatedGit::createScratchRepository(const std::filesystem::path& scratch,
                                          const std::filesystem::path& projectRoot) const
{
    // Without the templates' sample hooks and files, which no check reads and each scan would
    // write and remove again.
    runGit({"init", "--bare", "--quiet", "--template=", scratch.string()}, projectRoot, std::nullopt, ExitOne::Fails);
}

std::filesystem::path IsolatedGit::sharedScratchRepository() const
{
    namespace fs = std::filesystem;
    static std::mutex mutex;
    // A test's git makes one of its own, removed with the process.
    static std::map<fs::path, std::unique_ptr<Ambrel::Support::ScratchFolder>> testFolders;
    const std::lock_guard lock(mutex);
    std::error_code error;
    if (limits_.git != GitRunLimits{}.git) {
        auto& folder = testFolders[limits_.git];
        if (!folder || !fs::exists(folder->path() / "repository.git" / "HEAD", error)) {
            folder = std::make_unique<Ambrel::Support::ScratchFolder>("ambrel-ignore-repository-");
            createScratchRepository(folder->path() / "repository.git", folder->path());
        }
        return folder->path() / "repository.git";
    }
    // In the data folder, so that a program that is killed leaves nothing behind.
    const fs::path repository = Ambrel::Support::appDataDirectory("ignore-check") / "repository.git";
    if (fs::exists(repository / "HEAD", error))
        return repository;
    // Made aside and moved in whole, as another program may be making it too.
    const Ambrel::Support::ScratchFolder making(repository.parent_path(), "making-");
    createScratchRepository(making.path() / "repository.git", making.path());
    fs::rename(making.path() / "repository.git", repository, error);
    if (error && !fs::exists(repository / "HEAD", error)) {
        fs::remove_all(repository, error);
        fs::rename(making.path() / "repository.git", repository);
    }
    return repository;
}

Platform::ProcessRunRequest IsolatedGit::checkRequest(const IgnoreCheck& check) const
{
    std::string input;
    for (const auto& path : check.paths) {
        input += literalPathspec(path);
        input.push_back('\0');
    }
    const std::string rules = check.excludesFile ? check.excludesFile->string() : "/dev/null";
    // With --no-index the rules alone decide, so a tracked path can be reported as ignored too.
    // The -z option makes both the paths read and the answers NUL-separated, so names with
    // newlines or quotes pass unchanged, and ignoredIn relies on it.
    return runRequest({"--git-dir", check.gitDirectory.string(), "--work-tree", check.workTree.string(), "-c",
                          "core.excludesFile=" + rules, "check-ignore", "--no-index", "-z", "--stdin"},
        check.workTree, std::move(input));
}

std::set<std::string> IsolatedGit::checkIgnored(const std::vector<std::string>& paths,
                                                const std::filesystem::path& gitDirectory,
                                                const std::filesystem::path& workTree,
                                                const std::optional<std::filesystem::path>& excludesFile) const
{
    if (paths.empty())
        return {};
    const IgnoreCheck check{paths, gitDirectory, workTree, excludesFile};
    return ignoredIn(acceptedOutput(Platform::runProcessToCompletion(checkRequest(check)), ExitOne::MeansNoMatch));
}

// What names the check's inputs for the answers kept; none for a git other than the real one,
// whose answers are a test's own.
std::optional<std::string> IsolatedGit::answerKey(const IgnoreCheck& check) const
{
    if (limits_.git != GitRunLimits{}.git)
        return std::nullopt;
    return IgnoreCheckAnswers::keyOf(limits_.git, check.paths, check.gitDirectory, check.workTree, check.excludesFile);
}

std::vector<IsolatedGit::IgnoreAnswer> IsolatedGit::checkIgnoredTogether(const std::vector<IgnoreCheck>& checks) const
{
    std::vector<IgnoreAnswer> answers(checks.size());
    asio::io_context context;
    std::size_t next = 0;
    IgnoreCheckAnswers& kept = IgnoreCheckAnswers::shared();
    // Each runner takes the next check until none is left; the context has one thread, so
    // they take turns at `next`.
    const auto runner = [&]() -> asio::awaitable<void> {
        while (next < checks.size()) {
            const std::size_t index = next++;
            if (checks[index].paths.empty())
                continue;
            const std::optional<std::string> key = answerKey(checks[index]);
            if (auto known = key ? kept.find(*key) : std::nullopt) {
                answers[index].ignored = std::move(*known);
                continue;
            }
            try {
                Platform::ProcessRunResult run = co_await Platform::runProcess(checkRequest(checks[index]));
                answers[index].ignored = ignoredIn(acceptedOutput(std::move(run), ExitOne::MeansNoMatch));
                // Kept only when nothing git read changed while it ran.
                if (key && answerKey(checks[index]) == key)
                    kept.remember(*key, answers[index].ignored);
            } catch (...) {
                answers[index].failure = std::current_exception();
            }
        }
    };
    // A runner that fails outside its checks' own errors leaves answers unset: it ends the run
    // with its failure rather than passing them as answered.
    const auto rethrow = [](std::exception_ptr failure) {
        if (failure)
            std::rethrow_exception(failure);
    };
    for (std::size_t count = 0; count < std::min(maxConcurrentChecks, checks.size()); ++count)
        asio::co_spawn(context, runner(), rethrow);
    context.run();
    return answers;
}

} // namespace AmbrelClient
