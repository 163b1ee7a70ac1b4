/*
 * Runs the preview services of projects as child processes or static sites and works out which
 * port to open. A start reads the plans, checks that configured commands are approved, runs the
 * pre-start commands and launches the services one after another. A process's output flows through
 * a reader coroutine into the project's log and may reveal the port on the way; a scan of
 * listening ports covers the silent ones. The state is used on one strand, but other calls can run
 * during a co_await, so a start then checks that its project object is still the registered one.
 */
#include "Ambrel/Tunnels/ProcessPreviewRunner.hpp"

#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/ListeningPorts.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <deque>
#include <limits>

namespace Ambrel::Tunnels {

namespace {

namespace fs = std::filesystem;
namespace urls = boost::urls;
using AmbrelProtocol::PortInfo;
using AmbrelProtocol::PreviewInfo;
using AmbrelProtocol::RPCErrorInfo;
using Foundation::UnicodeText::suffixCharacters;
using Platform::noThrow;
using Code = RPCErrorInfo::Code;

constexpr std::chrono::seconds loginLimit{8};
constexpr std::chrono::seconds pgrepLimit{5};
// Checked before each pgrep run, not for each child, so a list can end somewhat above 200 by the
// children of the last parent asked.
constexpr std::size_t maxDescendants = 200;
constexpr std::size_t beforeOutputCharacters = 2000;
constexpr std::size_t setupOutputCharacters = 4000;
constexpr std::size_t failureLogCharacters = 1500;
constexpr std::size_t hintLogCharacters = 1200;
// With 4, the rounds numbered 3, 7, 11 and so on scan, counted from 0; the last round scans as
// well.
constexpr int scanEvery = 4;
constexpr std::string_view fullWidthColon = "\xEF\xBC\x9A";
// The slash is added because pchars leaves it out: without it "docs/a.html" would be encoded as
// one segment, its slash escaped.
constexpr auto urlPathCharacters = urls::pchars + '/';
const fs::path pgrepProgram{"/usr/bin/pgrep"};

std::string joinedArguments(const std::vector<std::string>& arguments)
{
    return Foundation::UnicodeText::joined(arguments, " ");
}

// For reading in the log only: arguments are joined by spaces without quoting, so "[web] $ npm run
// dev" doesn't show where an argument holding a space begins or ends.
std::string commandLine(const std::string& name, const std::vector<std::string>& arguments)
{
    return "[" + name + "] $ " + joinedArguments(arguments) + "\n";
}

// The whole text must be the number: "" and "80a" give nothing, as does a value too large for 64
// bits. A leading minus is accepted, so callers that need a positive number check for it.
std::optional<std::int64_t> asciiDecimal(std::string_view text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The two patterns compiled once; ICU patterns may be shared between threads.
const std::array<std::unique_ptr<icu::RegexPattern>, 2>& portPatterns()
{
    // Initialising a local static is thread-safe, and an exception here leaves it uninitialised,
    // so the next call would try again.
    static const auto patterns = [] {
        std::array<std::unique_ptr<icu::RegexPattern>, 2> compiled;
        // The order is the order of preference in parsePort(): a local URL first, then wording
        // such as "Server running on port 3000". Group 1 must remain the port in both, since
        // firstCapturedNumber() reads that group.
        const char* sources[] = {
            R"(https?://(?:localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\]):(\d{2,5}))",
            R"((?i)(?:listening|running|started|serving)\b[^\n]{0,40}?\bport\D{0,3}(\d{2,5}))",
        };
        for (std::size_t index = 0; index < compiled.size(); ++index) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            compiled[index].reset(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(sources[index]), 0, parseError, status));
            if (U_FAILURE(status))
                throw std::logic_error("A port pattern does not compile");
        }
        return compiled;
    }();
    return patterns;
}

// The matcher refers to `text` without copying it, so `text` has to outlive it. Only the first
// match counts, and an ICU error is treated as no match.
std::optional<std::int64_t> firstCapturedNumber(const icu::RegexPattern& pattern, const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString captured = matcher->group(1, status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string digits;
    captured.toUTF8String(digits);
    return asciiDecimal(digits);
}

// Whole UTF-8 characters from the front of `pending`; an incomplete sequence at its end waits
// for the next read.
std::string takeCompleteCharacters(std::string& pending)
{
    // A UTF-8 character has at most four bytes, so an unfinished one has its first byte among the
    // last three. If the data ends in E2 82, the step back passes 82 and finds E2, which announces
    // three bytes where two are present: both stay in `pending` until the third arrives.
    std::size_t cut = pending.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, pending.size()); ++back) {
        const auto byte = static_cast<unsigned char>(pending[pending.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back)
            cut = pending.size() - back;
        // The first byte that is not a continuation byte decides; anything before it belongs to
        // earlier characters.
        break;
    }
    std::string complete = pending.substr(0, cut);
    pending.erase(0, cut);
    // Bytes that are invalid in themselves, rather than merely cut off, are repaired here, so they
    // can't hold up the output.
    return Foundation::UnicodeText::repairedUTF8(complete);
}

bool isRunning(Platform::ChildProcess& process)
{
    return !process.tryWait();
}

// The result of kill is ignored because a process listed by pgrep may have ended before its signal
// is sent.
void sendSignal(std::int64_t process, int number)
{
    ::kill(static_cast<pid_t>(process), number);
}

RPCErrorInfo stoppedWhileStarting()
{
    return RPCErrorInfo(Code::InternalError, "The preview was stopped before it was ready.");
}

} // namespace

// A static site has a port and no process. For a command, `port` is filled by whichever comes
// first, appendOutput() or the scan in awaitReadiness(), and is not replaced afterwards. `process`
// becomes null when the code that ends it moves it out, so a null pointer on a command also means
// that someone else is ending it.
struct ProcessPreviewRunner::Service {
    PreviewPlans::Plan plan;
    ProcessPointer process;
    std::optional<std::int64_t> port;
    // The process's output pipe reached its end: everything it wrote is in the log.
    bool outputEnded = false;
};

// The object's identity marks one particular start: a later start of the same project registers a
// new object, which is how isCurrent() tells an old coroutine from the present one.
struct ProcessPreviewRunner::Project {
    std::vector<std::shared_ptr<Service>> services;
    PreviewLog log;
};

// The runner has to be owned by a shared_ptr, because launch() hands weak_from_this() to the
// output reader.
std::shared_ptr<ProcessPreviewRunner> ProcessPreviewRunner::create(asio::any_io_executor executor, Options options)
{
    return std::shared_ptr<ProcessPreviewRunner>(new ProcessPreviewRunner(std::move(executor), std::move(options)));
}

// Options left empty get their defaults here, so that other methods can call them unchecked.
// `approvals_` is built from `options_`, not from the moved-from parameter, so `options_` must
// stay declared before it in the class.
ProcessPreviewRunner::ProcessPreviewRunner(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(std::move(executor)))
    , options_(std::move(options))
    , approvals_(options_.approvalsFile.empty() ? Support::appDataRoot() / "preview-approvals.json"
                                                : options_.approvalsFile)
{
    if (!options_.loginEnvironment)
        options_.loginEnvironment = [] { return ACP::ShellEnvironment::shared().login(loginLimit); };
    if (options_.shell.empty())
        options_.shell = ACP::ShellEnvironment::shared().loginShell();
    if (!options_.listeningPorts)
        options_.listeningPorts = [](std::set<std::int64_t> processes) {
            return Support::listeningPortsOf(std::move(processes));
        };
    if (!options_.clock)
        options_.clock = Platform::bootWaitClock();
}

asio::awaitable<PreviewInfo> ProcessPreviewRunner::start(std::string projectId, fs::path root,
                                                         std::optional<std::string> path)
{
    assert(strand_.running_in_this_thread());
    // Called before anything is looked up or changed, so an exception from it leaves a running
    // preview untouched.
    if (options_.requireLocalExecution)
        options_.requireLocalExecution();
    // A start already running for the project decides: its error is this one's too.
    for (auto found = starting_.find(projectId); found != starting_.end(); found = starting_.find(projectId)) {
        // The copy keeps the outcome alive while waiting, since the start that owns it erases the
        // map entry. The lookup is repeated after the wait because another waiting call may have
        // resumed first and registered a start of its own.
        auto running = found->second;
        co_await running->wait();
    }
    // A call that waited for a successful start normally ends here with that start's services.
    // When makeInfo() gives nothing, for example because the process to open has exited, a new
    // start follows.
    if (auto found = projects_.find(projectId); found != projects_.end())
        if (auto info = makeInfo(*found->second, path))
            co_return *info;

    auto outcome = std::make_shared<Platform::SharedOutcome<bool>>(strand_);
    // There is no suspension between the last lookup in `starting_` and this line, so two calls
    // can't both decide to start the same project.
    starting_[projectId] = outcome;
    std::exception_ptr failure;
    std::optional<PreviewInfo> info;
    try {
        info = co_await startAfresh(projectId, root, path);
    } catch (...) {
        failure = std::current_exception();
    }
    // Erased before the outcome is settled: a waiting call looks the project up again and would
    // otherwise find this finished outcome instead of moving on.
    starting_.erase(projectId);
    if (failure) {
        outcome->fail(failure);
        std::rethrow_exception(failure);
    }
    outcome->succeed(true);
    co_return *info;
}

asio::awaitable<PreviewInfo> ProcessPreviewRunner::startAfresh(const std::string& projectId, const fs::path& root,
                                                               const std::optional<std::string>& path)
{
    // The project may still be registered with some services alive although the one to open has
    // ended. They are signalled and removed first, so two sets never belong to one project.
    co_await stop(projectId);
    const auto configuration = PreviewPlans::readConfiguration(root);
    auto plans = PreviewPlans::plans(root, path, configuration, options_.shell);
    // Pre-start commands belong to opening the project as a whole; a request for a particular page
    // skips them, and they then don't count towards the approval either.
    const auto before = !path && configuration ? PreviewPlans::beforeCommands(*configuration) : std::vector<std::string>{};
    // Must come before the first command runs and before the project is registered, so a refusal
    // leaves nothing to clean up.
    requireApproval(projectId, root, configuration, before, plans);

    auto project = std::make_shared<Project>();
    // Registered before anything is launched, so that stop() can find a start in progress and
    // logs() can show its output.
    projects_[projectId] = project;
    std::vector<std::string> warnings;
    co_await runBeforeCommands(projectId, project, root, before, warnings);

    // The service that opens goes last, so the ones it may depend on have been launched and waited
    // for. The stable sort keeps the others in order: web (opens), api, db becomes api, db, web.
    std::stable_sort(plans.begin(), plans.end(), [](const auto& first, const auto& second) {
        return !first.opens && second.opens;
    });
    for (auto& plan : plans) {
        auto service = std::make_shared<Service>(Service{std::move(plan), nullptr, std::nullopt});
        project->services.push_back(service);
        // The exception is carried out of the handler because C++ allows no co_await inside one,
        // and the handling below awaits stop().
        std::exception_ptr failure;
        try {
            co_await launch(projectId, project, service);
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked before the failure is looked at: when the preview was stopped, that is reported
        // rather than the error which the stop itself may have caused.
        requireCurrent(projectId, project);
        if (!failure)
            continue;
        const std::optional<std::string> hint = PreviewPlans::databaseHint(project->log.text());
        // Without the service to open there is no preview, so its failure ends the others too. The
        // database advice, when there is some, replaces the original error and is followed by the
        // end of the log.
        if (service->plan.opens) {
            const std::string log = project->log.text();
            co_await stop(projectId);
            if (hint)
                throw RPCErrorInfo(Code::InternalError, *hint + "\n\n" + suffixCharacters(log, hintLogCharacters));
            std::rethrow_exception(failure);
        }
        std::string text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            text = hint.value_or(error.what());
        }
        // The failure of another service is only a warning. The service stays in the project; one
        // that merely ran out of time keeps running, and its later output can still give it a
        // port.
        warnings.push_back(service->plan.name + std::string(fullWidthColon) + text);
    }

    // Gives nothing when there is no usable service: the process to open may have exited since it
    // became ready, or no plan opens and the first service, used instead, failed with a mere
    // warning above.
    auto info = makeInfo(*project, path);
    if (!info) {
        co_await stop(projectId);
        throw RPCErrorInfo(Code::InternalError, "Nothing to open was found");
    }
    if (!warnings.empty())
        info->warning = Foundation::UnicodeText::joined(warnings, "\n");
    co_return *info;
}

// Throws Forbidden unless the configuration runs no commands or its exact bytes were approved for
// this folder. The approval is tied to the digest, so an edit to the file, even one outside the
// commands, asks again.
void ProcessPreviewRunner::requireApproval(const std::string& projectId, const fs::path& root,
                                           const std::optional<PreviewPlans::Configuration>& configuration,
                                           const std::vector<std::string>& before,
                                           const std::vector<PreviewPlans::Plan>& plans)
{
    if (!configuration)
        return;
    // Collects what the user is shown. Configured entries have the form shell, "-lc", command, so
    // three arguments are expected and the last is the command text.
    std::vector<PreviewCommand> commands;
    for (const auto& command : before)
        commands.push_back({command, root});
    // Only configured entries are custom; detected plans come from the project's own files.
    for (const auto& plan : plans)
        if (plan.kind == "custom" && plan.argv && plan.argv->size() == 3)
            commands.push_back({plan.argv->back(), plan.cwd});
    if (commands.empty() || approvals_.isApproved(root, configuration->digest))
        return;
    // Recorded before the throw, so that the user has something to approve; a start after the
    // approval passes the check above.
    approvals_.recordPending({projectId, root, configuration->digest, std::move(commands)});
    tellPendingObservers();
    throw RPCErrorInfo(Code::Forbidden, std::string(approvalNeeded));
}

// Runs the commands one at a time in the project folder. A failing command adds a warning and the
// next one still runs.
asio::awaitable<void> ProcessPreviewRunner::runBeforeCommands(const std::string& projectId, const ProjectPointer& project,
                                                              const fs::path& root,
                                                              const std::vector<std::string>& commands,
                                                              std::vector<std::string>& warnings)
{
    if (commands.empty())
        co_return;
    Environment environment = loginEnvironment();
    environment["FORCE_COLOR"] = "0";
    for (const auto& command : commands) {
        project->log.append("[before] $ " + command + "\n");
        std::vector<std::string> arguments{options_.shell, "-lc", command};
        fs::path folder = root;
        Environment commandEnvironment = environment;
        RunResult result = co_await run(std::move(arguments), std::move(folder), std::move(commandEnvironment),
                                        options_.beforeCommandTimeout);
        // stop() ends services, not this command, so a stop made meanwhile is noticed only once
        // the command has finished or reached its time limit.
        requireCurrent(projectId, project);
        project->log.append(suffixCharacters(result.output, beforeOutputCharacters));
        if (result.failed)
            warnings.push_back("Pre-start command failed: " + command);
    }
}

// Brings one service up and returns when its port is known, or throws. `launched` is shared with
// the project, so the reference taken from it stays valid across the suspensions.
asio::awaitable<void> ProcessPreviewRunner::launch(const std::string& projectId, const ProjectPointer& project,
                                                   const std::shared_ptr<Service>& launched)
{
    Service& service = *launched;
    const PreviewPlans::Plan& plan = service.plan;
    if (!plan.argv) {
        fs::path folder = plan.cwd;
        // The site is served by an object with its own strand, so the call is made there and the
        // result comes back here. No process exists, so there is no readiness to wait for.
        service.port = co_await Platform::onStrand(options_.staticSites->strand(),
                                                   options_.staticSites->port(std::move(folder)));
        co_return;
    }
    const std::vector<std::string>& argv = *plan.argv;
    // Later entries win: the login environment, then the two settings below, then the plan's own
    // variables.
    Environment environment = loginEnvironment();
    // Development servers that honour this value don't open a browser window of their own.
    environment["BROWSER"] = "none";
    environment["FORCE_COLOR"] = "0";
    for (const auto& [name, value] : plan.env)
        environment[name] = value;
    // Only commands run through the shell are told their port this way, and a PORT given by the
    // plan is kept. A plan with port 3000 gives PORT=3000.
    if (plan.port && !plan.env.contains("PORT") && argv.front() == options_.shell)
        environment["PORT"] = std::to_string(*plan.port);

    // Runs with the same environment as the service and must succeed before the service is
    // started. Its output reaches the log only when it has ended, cut to the last 4000 characters.
    if (plan.setup) {
        project->log.append(commandLine(plan.name, *plan.setup));
        std::vector<std::string> setup = *plan.setup;
        fs::path folder = plan.cwd;
        Environment setupEnvironment = environment;
        RunResult result = co_await run(std::move(setup), std::move(folder), std::move(setupEnvironment),
                                        options_.setupTimeout);
        requireCurrent(projectId, project);
        project->log.append(suffixCharacters(result.output, setupOutputCharacters));
        if (result.failed)
            throw RPCErrorInfo(Code::InternalError,
                               "Installing dependencies failed\n" + suffixCharacters(project->log.text(), failureLogCharacters));
    }

    // A bare program name is looked up in the environment built above rather than in that of this
    // process, so programs known only to the user's login shell can be found.
    std::optional<fs::path> executable = argv.front().starts_with('/')
        ? std::optional<fs::path>(argv.front())
        : ACP::ShellEnvironment::which(argv.front(), environment);
    if (!executable)
        throw RPCErrorInfo(Code::Unavailable, argv.front() + " wasn't found; install it on the Mac first");
    project->log.append(commandLine(plan.name, argv));

    // Errors share the output pipe, so the log holds both in the order written. The process leads
    // its own group, which escalate() relies on to kill it together with its children.
    Platform::ChildProcessOptions options{
        .executable = *executable,
        .arguments = {argv.begin() + 1, argv.end()},
        .workingFolder = plan.cwd,
        .environment = std::move(environment),
        .standardInput = Platform::ChildStream::Null,
        .standardOutput = Platform::ChildStream::Pipe,
        .standardError = Platform::ChildStream::SameAsOutput,
        .ownProcessGroup = true,
    };
    try {
        service.process = std::make_shared<Platform::ChildProcess>(options);
    } catch (const std::system_error& error) {
        throw RPCErrorInfo(Code::InternalError, std::string("Couldn't start: ") + error.what());
    }
    // The reader runs detached on the same strand and holds only weak pointers, so it keeps
    // neither the runner nor the project alive. It must be running before the wait below, which
    // may learn the port from it.
    asio::co_spawn(strand_,
                   readOutput(weak_from_this(), project, launched, std::move(service.process->output())),
                   Platform::logFailure(Support::tunnelLogger(), "reading preview output"));
    co_await awaitReadiness(projectId, project, service);
}

// Waits in rounds until the service has a port, its process ends, the project is stopped or the
// rounds run out. The port can come from the output at any round, or from a scan of the ports its
// processes listen on.
asio::awaitable<void> ProcessPreviewRunner::awaitReadiness(const std::string& projectId, const ProjectPointer& project,
                                                           Service& service)
{
    auto timer = options_.clock->makeTimer(strand_);
    bool waitedForOutput = false;
    for (int counter = 0;; ++counter) {
        // A wait that ends early only makes this round come sooner.
        co_await timer->wait(options_.round);
        if (!isCurrent(projectId, project)) {
            // Stopped while this process was being started: it ends here too.
            if (service.process) {
                // terminate() unregisters the project first and then takes the processes one by
                // one, suspending in between, so this round can come before it reaches this
                // service. Moving the pointer out makes sure that only one of the two ends the
                // process.
                ProcessPointer process = co_await terminateProcess(std::move(service.process));
                std::vector<ProcessPointer> ended;
                ended.push_back(std::move(process));
                asio::co_spawn(strand_, escalate(options_.clock, options_.killGrace, std::move(ended)),
                               Platform::logFailure(Support::tunnelLogger(), "ending a preview service"));
            }
            throw stoppedWhileStarting();
        }
        if (service.port)
            co_return;
        const bool exited = !service.process || !isRunning(*service.process);
        // The last words of a process that ended are read before its failure quotes the log.
        if (exited && !service.outputEnded && !waitedForOutput) {
            // Granted once only: a child that outlives the process can hold the pipe open, and
            // `outputEnded` might then not be set for a long time.
            waitedForOutput = true;
            continue;
        }
        if (exited)
            throw RPCErrorInfo(Code::InternalError, "The service exited after starting\n"
                                   + suffixCharacters(project->log.text(), failureLogCharacters));
        const bool lastRound = counter + 1 >= options_.rounds;
        // A scan starts pgrep once for each process of the service, so most rounds only look at
        // the port and the exit.
        if (counter % scanEvery != scanEvery - 1 && !lastRound)
            continue;
        // Copied now because a stop during the scan can move `service.process` away. The listener
        // is often not the leader but a child, such as a server started by a shell, hence the
        // whole tree.
        const std::int64_t leader = service.process->pid();
        std::vector<std::int64_t> tree = co_await descendants(leader);
        std::set<std::int64_t> processes(tree.begin(), tree.end());
        processes.insert(leader);
        const std::vector<PortInfo> ports = co_await options_.listeningPorts(processes);
        // The output may have named a port while the scan was suspended; that one is kept.
        if (service.port)
            co_return;
        if (auto port = readyPort(ports, processes, service.plan.port)) {
            service.port = port;
            co_return;
        }
        if (lastRound) {
            // Counts the planned rounds only, not the time scans took, and drops fractions: 241
            // rounds of 250 ms are reported as 60 seconds.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.round * options_.rounds);
            throw RPCErrorInfo(Code::Timeout, "The service didn't start within " + std::to_string(seconds.count())
                                   + " seconds\n" + suffixCharacters(project->log.text(), failureLogCharacters));
        }
    }
}

void ProcessPreviewRunner::appendOutput(const std::string& text, const std::string& serviceName,
                                        const std::weak_ptr<Project>& weakProject)
{
    assert(strand_.running_in_this_thread());
    const ProjectPointer project = weakProject.lock();
    // Compared with the registered projects because a start in progress can keep a stopped project
    // alive; output that arrives after the stop is dropped.
    const bool present = project && std::any_of(projects_.begin(), projects_.end(), [&](const auto& entry) {
        return entry.second == project;
    });
    if (!present)
        return;
    project->log.appendOutput(text);
    auto service = std::find_if(project->services.begin(), project->services.end(), [&](const auto& candidate) {
        return candidate->plan.name == serviceName;
    });
    // The first port found stays, so a later line that mentions another address doesn't move the
    // preview.
    if (service != project->services.end() && !(*service)->port)
        (*service)->port = parsePort(text);
}

// Describes the preview, or gives nothing when the service to open has no port or its process has
// ended. start() uses this both to decide on reuse and to build its answer.
std::optional<PreviewInfo> ProcessPreviewRunner::makeInfo(const Project& project, const std::optional<std::string>& path)
{
    if (project.services.empty())
        return std::nullopt;
    auto primary = std::find_if(project.services.begin(), project.services.end(), [](const auto& service) {
        return service->plan.opens;
    });
    if (primary == project.services.end())
        primary = project.services.begin();
    const Service& main = **primary;
    if (!main.port || (main.process && !isRunning(*main.process)))
        return std::nullopt;

    PreviewInfo info;
    info.port = *main.port;
    // The requested page applies to static sites only; a server process is opened at its root.
    // "docs/a b.html" becomes "/docs/a%20b.html".
    info.path = !main.process && path ? "/" + urls::encode(*path, urlPathCharacters) : "/";
    info.kind = main.plan.kind;
    if (main.plan.argv)
        info.command = joinedArguments(*main.plan.argv);
    std::vector<std::int64_t> otherPorts;
    std::vector<std::string> labels;
    for (const auto& service : project.services) {
        if (service != *primary && service->port)
            otherPorts.push_back(*service->port);
        // Labels cover all services, the opened one included, as "api :8000" or the bare name
        // while no port is known.
        labels.push_back(service->port ? service->plan.name + " :" + std::to_string(*service->port) : service->plan.name);
    }
    if (!otherPorts.empty())
        info.otherPorts = std::move(otherPorts);
    info.services = std::move(labels);
    return info;
}

// Returns once the processes have been asked to end. The grace period and the kill go on in a
// detached coroutine that owns the processes, so the caller doesn't wait for them.
asio::awaitable<void> ProcessPreviewRunner::stop(std::string projectId)
{
    assert(strand_.running_in_this_thread());
    std::vector<ProcessPointer> ended = co_await terminate(projectId);
    if (ended.empty())
        co_return;
    asio::co_spawn(strand_, escalate(options_.clock, options_.killGrace, std::move(ended)),
                   Platform::logFailure(Support::tunnelLogger(), "ending preview services"));
}

asio::awaitable<void> ProcessPreviewRunner::stopAll()
{
    assert(strand_.running_in_this_thread());
    // The identifiers are copied because terminate() erases from `projects_` and suspends, which
    // would break an iteration over the map itself.
    std::vector<std::string> identifiers;
    for (const auto& [projectId, project] : projects_)
        identifiers.push_back(projectId);
    std::vector<ProcessPointer> ended;
    for (const auto& projectId : identifiers) {
        auto processes = co_await terminate(projectId);
        ended.insert(ended.end(), processes.begin(), processes.end());
    }
    if (ended.empty())
        co_return;
    auto clock = options_.clock;
    // Awaited, unlike in stop(), so the processes have been dealt with on return. Gathering them
    // first means one grace period for all projects rather than one each.
    co_await escalate(std::move(clock), options_.killGrace, std::move(ended));
}

asio::awaitable<std::string> ProcessPreviewRunner::logs(std::string projectId)
{
    assert(strand_.running_in_this_thread());
    auto found = projects_.find(projectId);
    co_return found == projects_.end() ? std::string() : found->second->log.text();
}

asio::awaitable<std::vector<std::string>> ProcessPreviewRunner::runningProjects()
{
    assert(strand_.running_in_this_thread());
    std::vector<std::string> identifiers;
    // Being registered is what counts: this includes projects still starting and those whose
    // processes ended on their own, until terminate() removes them.
    for (const auto& entry : projects_)
        identifiers.push_back(entry.first);
    co_return identifiers;
}

asio::awaitable<void> ProcessPreviewRunner::approve(fs::path folder, std::string digest)
{
    assert(strand_.running_in_this_thread());
    // An exception from saving leaves before the observers are told.
    approvals_.approve(folder, digest);
    tellPendingObservers();
    co_return;
}

asio::awaitable<void> ProcessPreviewRunner::decline(fs::path folder, std::string digest)
{
    assert(strand_.running_in_this_thread());
    approvals_.decline(folder, digest);
    tellPendingObservers();
    co_return;
}

asio::awaitable<std::vector<PendingPreviewApproval>> ProcessPreviewRunner::pendingApprovals()
{
    assert(strand_.running_in_this_thread());
    co_return approvals_.pending();
}

void ProcessPreviewRunner::observePendingApprovals(std::function<void()> observer)
{
    assert(strand_.running_in_this_thread());
    pendingObservers_.push_back(std::move(observer));
}

void ProcessPreviewRunner::tellPendingObservers() const
{
    // The list is walked in place, so an observer must not add another one from within its call.
    for (const auto& observer : pendingObservers_)
        observer();
}

std::optional<std::int64_t> ProcessPreviewRunner::parsePort(std::string_view chunk)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(chunk.data(), static_cast<int32_t>(chunk.size())));
    for (const auto& pattern : portPatterns())
        if (auto port = firstCapturedNumber(*pattern, text))
            return port;
    return std::nullopt;
}

// Prefers the planned port if one of the service's processes listens on it, then the first port
// that speaks HTTP, then the first of all. With 3000 planned but only 9229 and an HTTP 5173 open,
// the answer is 5173.
std::optional<std::int64_t> ProcessPreviewRunner::readyPort(const std::vector<PortInfo>& ports,
                                                           const std::set<std::int64_t>& processes,
                                                           std::optional<std::int64_t> planPort)
{
    std::vector<PortInfo> owned;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(owned),
                 [&](const PortInfo& port) { return processes.contains(port.pid); });
    if (owned.empty())
        return std::nullopt;
    if (planPort && std::any_of(owned.begin(), owned.end(), [&](const PortInfo& port) { return port.port == *planPort; }))
        return planPort;
    auto http = std::find_if(owned.begin(), owned.end(), [](const PortInfo& port) { return port.isHTTP; });
    return http != owned.end() ? http->port : owned.front().port;
}

bool ProcessPreviewRunner::isCurrent(const std::string& projectId, const ProjectPointer& project) const
{
    auto found = projects_.find(projectId);
    return found != projects_.end() && found->second == project;
}

// Meant to follow a co_await during a start, before the project is touched again.
void ProcessPreviewRunner::requireCurrent(const std::string& projectId, const ProjectPointer& project) const
{
    if (!isCurrent(projectId, project))
        throw stoppedWhileStarting();
}

asio::awaitable<std::vector<ProcessPreviewRunner::ProcessPointer>> ProcessPreviewRunner::terminate(
    const std::string& projectId)
{
    auto found = projects_.find(projectId);
    if (found == projects_.end())
        co_return std::vector<ProcessPointer>{};
    const ProjectPointer project = found->second;
    // Erased before the first suspension, so that from here on isCurrent() fails, late output is
    // dropped and no second call ends the same services. The local pointer keeps the project alive
    // for the loop.
    projects_.erase(found);
    std::vector<ProcessPointer> ended;
    for (const auto& service : project->services) {
        if (!service->process)
            continue;
        ended.push_back(co_await terminateProcess(std::move(service->process)));
    }
    co_return ended;
}

asio::awaitable<ProcessPreviewRunner::ProcessPointer> ProcessPreviewRunner::terminateProcess(ProcessPointer process)
{
    // A process that has already ended is still handed back, since escalate() also has to reach
    // children left in its group.
    if (!isRunning(*process))
        co_return process;
    // Children first, so that none is left to be restarted by a parent still running.
    const std::vector<std::int64_t> children = co_await descendants(process->pid());
    // The list is breadth-first, so walking it backwards reaches the deepest first. If 10 has the
    // children 11 and 12, and 11 has 13, the list is 11, 12, 13 and the signals go to 13, 12, 11
    // and then 10.
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        sendSignal(*child, SIGTERM);
    process->signal(SIGTERM);
    co_return process;
}

// Gives the processes `grace` to end by themselves, then kills what is left of their groups. It
// takes the clock and the processes as values, so it can outlive the call that spawned it.
asio::awaitable<void> ProcessPreviewRunner::escalate(std::shared_ptr<Platform::WaitClock> clock,
                                                     std::chrono::nanoseconds grace,
                                                     std::vector<ProcessPointer> processes)
{
    auto executor = co_await asio::this_coro::executor;
    auto timer = clock->makeTimer(executor);
    co_await timer->wait(grace);
    for (const auto& process : processes) {
        try {
            process->signalGroup(SIGKILL);
        } catch (const std::system_error& error) {
            // A failure is logged and passed over, so the remaining groups are still killed.
            Support::tunnelLogger().warning(std::string("Killing a preview service failed: ") + error.what());
        }
    }
    // Waiting starts only after every group was signalled, so one slow exit doesn't delay the
    // other kills.
    for (const auto& process : processes) {
        std::optional<asio::posix::stream_descriptor> exitStream;
        if (process->exitDescriptor())
            exitStream.emplace(executor, process->exitDescriptor().release());
        // The stream has taken over the released descriptor and closes it at the end of this pass.
        co_await Platform::awaitExit(*process, exitStream);
    }
}

asio::awaitable<void> ProcessPreviewRunner::readOutput(std::weak_ptr<ProcessPreviewRunner> runner,
                                                       std::weak_ptr<Project> project, std::weak_ptr<Service> service,
                                                       Platform::UniqueFd output)
{
    std::string serviceName;
    // Copied at the start because the service is held weakly and may be gone when output arrives.
    if (auto writer = service.lock())
        serviceName = writer->plan.name;
    asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, output.release());
    std::array<char, 16384> buffer;
    std::string pending;
    for (;;) {
        // The end of the pipe arrives as an error value, not as an exception. Then nothing more
        // can complete a cut-off character, so the rest is repaired and passed on instead of being
        // held back.
        auto [error, count] = co_await stream.async_read_some(asio::buffer(buffer), noThrow);
        pending.append(buffer.data(), count);
        std::string text = error ? Foundation::UnicodeText::repairedUTF8(std::exchange(pending, {}))
                                 : takeCompleteCharacters(pending);
        if (!text.empty())
            if (auto self = runner.lock())
                self->appendOutput(text, serviceName, project);
        if (!error)
            continue;
        // Set after the last text was passed on, so awaitReadiness() can take it to mean that the
        // log is complete.
        if (auto writer = service.lock())
            writer->outputEnded = true;
        co_return;
    }
}

// Walks the process tree by parent, one pgrep run per process, and leaves out `process` itself.
// Going by parent also finds children that moved to a group of their own, which a signal to the
// group would miss.
asio::awaitable<std::vector<std::int64_t>> ProcessPreviewRunner::descendants(std::int64_t process)
{
    std::vector<std::int64_t> found;
    std::deque<std::int64_t> queue{process};
    while (!queue.empty() && found.size() <= maxDescendants) {
        const std::int64_t parent = queue.front();
        queue.pop_front();
        Platform::ProcessRunRequest request{
            .executable = pgrepProgram,
            .arguments = {"-P", std::to_string(parent)},
            .timeout = pgrepLimit,
        };
        Platform::ProcessRunResult result = co_await Platform::runProcess(std::move(request));
        for (auto line : Foundation::UnicodeText::split(result.standardOutput, '\n',
                                                        Foundation::UnicodeText::EmptyPieces::Drop)) {
            auto child = asciiDecimal(line);
            // Only values that fit a process identifier pass: sendSignal() narrows them, and kill
            // gives zero and negative numbers the meaning of whole groups.
            if (!child || *child <= 0 || *child > std::numeric_limits<std::int32_t>::max())
                continue;
            found.push_back(*child);
            queue.push_back(*child);
        }
    }
    co_return found;
}

// Runs a command to its end and reports failures in the result, using the shell's numbers: 127 for
// a program not found, 126 for one that couldn't be launched, and 128 plus the signal, so signal 9
// gives 137.
asio::awaitable<ProcessPreviewRunner::RunResult> ProcessPreviewRunner::run(std::vector<std::string> arguments,
                                                                          fs::path cwd, Environment environment,
                                                                          std::chrono::nanoseconds limit)
{
    auto executable = ACP::ShellEnvironment::which(arguments.front(), environment);
    if (!executable)
        co_return RunResult{127, true, arguments.front() + ": not found\n"};
    // The limit is rounded up to whole milliseconds, so a positive limit below one millisecond
    // doesn't become zero.
    Platform::ProcessRunRequest request{
        .executable = *executable,
        .arguments = {arguments.begin() + 1, arguments.end()},
        .workingFolder = std::move(cwd),
        .environment = std::move(environment),
        .joinStandardError = true,
        .timeout = std::chrono::ceil<std::chrono::milliseconds>(limit),
    };
    Platform::ProcessRunResult result = co_await Platform::runProcess(std::move(request));
    if (!result.exit)
        co_return RunResult{126, true, result.launchError};
    const int status = result.exit->kind == Platform::ChildExit::Kind::Exited ? result.exit->number
                                                                              : 128 + result.exit->number;
    // A command that ran out of time counts as failed even if it then exited with 0.
    co_return RunResult{status, status != 0 || result.timedOut, Foundation::UnicodeText::repairedUTF8(result.standardOutput)};
}

ProcessPreviewRunner::Environment ProcessPreviewRunner::loginEnvironment() const
{
    return options_.loginEnvironment();
}

} // namespace Ambrel::Tunnels
