/*
 * Finds out which agents can be started here and keeps the answer per agent in one status map that
 * observers follow. refresh probes the agents in turn and then sends those that lack an adapter
 * through installAdapter, which waits for a single slot, runs npm and probes again. A probe looks
 * for the agent's program, runs it with "--version" and then checks the adapter. Its result
 * reaches the map through setStatus, which notifies observers when something changed. The map, the
 * observers and the slot have no lock, so the member coroutines must run on the strand.
 */
#include "Ambrel/Agents/AgentRegistry.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "Foundation/UnicodeText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>

// g++ 12 reports asio's coroutine frame allocation as mismatched for some frame layouts; the
// frame's operator new and delete are a matching pair of the library.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace Ambrel::Agents {

namespace {

using Kind = AgentStatus::Kind;

constexpr std::chrono::seconds versionRunLimit{10};
constexpr std::chrono::seconds installRunLimit{600};
constexpr std::size_t probeErrorCharacters = 200;
// npm's first error lines are shown whole; the output they come from may be anything.
constexpr std::size_t installErrorLines = 6;
constexpr std::size_t installErrorCharacters = 2000;

// The first line of a "--version" output that holds more than white space, trimmed.
std::optional<std::string> versionLine(std::string_view output)
{
    for (;;) {
        const std::size_t end = output.find('\n');
        // Without a newline, end is npos and substr takes the whole rest. Output "\n 1.2.3 \nmore"
        // gives an empty first line and then returns "1.2.3".
        const std::string_view line = Foundation::UnicodeText::trimmed(output.substr(0, end), Foundation::UnicodeText::Spaces::Horizontal);
        if (!line.empty())
            return std::string(line);
        if (end == std::string_view::npos)
            return std::nullopt;
        output.remove_prefix(end + 1);
    }
}

// Braced lists are built outside the coroutines: g++ 12 cannot keep their arrays in a
// coroutine frame.
std::vector<std::string> versionArguments()
{
    return {"--version"};
}

std::vector<std::string> globalPrefixArguments()
{
    return {"prefix", "-g"};
}

// The command that installs a missing agent for this user: its global npm installation with
// the user's own prefix when npm's global folder is not writable (as on Debian, where it
// belongs to root); empty when the agent's own hint says it.
asio::awaitable<std::string> userInstallCommand(AgentDefinition definition, AgentCatalogServices::Environment environment)
{
    const std::optional<std::string> command = installCommand(definition);
    const std::optional<std::filesystem::path> npm = ACP::ShellEnvironment::which("npm", environment);
    // An unchanged result from withUserPrefix means the command is no global npm installation, as
    // with Cursor's installer, so a prefix cannot help.
    if (!command || withUserPrefix(*command) == *command || !npm)
        co_return "";
    Support::Shell::RunOptions options{.env = std::move(environment), .timeout = versionRunLimit};
    const Support::Shell::Result result = co_await Support::Shell::run(*npm, globalPrefixArguments(), std::move(options));
    const std::optional<std::string> prefix = result.status == 0 ? versionLine(result.standardOutput) : std::nullopt;
    if (!prefix)
        co_return "";
    const std::filesystem::path modules = std::filesystem::path(*prefix) / "lib" / "node_modules";
    std::error_code error;
    // npm's prefix may not have the modules folder yet; the prefix itself is tested then. The
    // error_code overload keeps a failed lookup from throwing. With prefix "/usr/local" and the
    // folder present, the tested path is "/usr/local/lib/node_modules".
    const std::filesystem::path folder = std::filesystem::is_directory(modules, error) ? modules : std::filesystem::path(*prefix);
    co_return ::access(folder.c_str(), W_OK) == 0 ? "" : withUserPrefix(*command);
}

std::vector<std::string> globalConfigArguments()
{
    return {"config", "get", "globalconfig"};
}

// npm keeps its integrity checks: the package is pinned to one version and nothing here
// turns verification off. A prefix on the command line moves npm's global configuration
// file below it, so the file a plain npm run reads is named as well: its registry, proxy and
// certificate authority then apply here too.
std::vector<std::string> npmInstallArguments(const std::filesystem::path& prefix,
    const std::optional<std::filesystem::path>& globalConfig, const std::string& pinnedPackage)
{
    std::vector<std::string> arguments{"install", "--prefix", prefix.string()};
    if (globalConfig)
        arguments.insert(arguments.end(), {"--globalconfig", globalConfig->string()});
    arguments.insert(arguments.end(), {"--no-fund", "--no-audit", pinnedPackage});
    return arguments;
}

// The global configuration file of the user's npm, as it reports it; none when it cannot say.
asio::awaitable<std::optional<std::filesystem::path>> npmGlobalConfig(std::filesystem::path npm,
    AgentCatalogServices::Environment environment)
{
    Support::Shell::RunOptions options{.env = std::move(environment), .timeout = versionRunLimit};
    const Support::Shell::Result result = co_await Support::Shell::run(npm, globalConfigArguments(), std::move(options));
    const std::optional<std::string> line = result.status == 0 ? versionLine(result.standardOutput) : std::nullopt;
    // Only an absolute path is passed on, because a word such as "undefined" would otherwise be
    // taken as a file relative to the working directory.
    if (!line || !std::filesystem::path(*line).is_absolute())
        co_return std::nullopt;
    co_return std::filesystem::path(*line);
}

// What follows npm's error mark ("npm ERR!" before npm 10, "npm error" since); none for a
// line without one.
std::optional<std::string_view> npmErrorText(std::string_view line)
{
    // The mark must stand at the very start, so callers pass trimmed lines. "npm error code E404"
    // gives "code E404", and a bare mark gives empty text rather than none.
    for (const std::string_view mark : {std::string_view("npm ERR!"), std::string_view("npm error")})
        if (line.starts_with(mark))
            return Foundation::UnicodeText::trimmed(line.substr(mark.size()), Foundation::UnicodeText::Spaces::Horizontal);
    return std::nullopt;
}

// The views point into the output, which must outlive them. "a\n" gives "a" and an empty line, and
// empty output gives one empty line.
std::vector<std::string_view> trimmedLines(std::string_view output)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= output.size();) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        lines.push_back(Foundation::UnicodeText::trimmed(output.substr(start, end - start),
            Foundation::UnicodeText::Spaces::Horizontal));
        start = end + 1;
    }
    return lines;
}

// npm's first error lines, whole, up to the pointer to its log; the output's first lines when
// npm wrote no error line (it may not have started at all).
std::string npmFailure(std::string_view output)
{
    const std::vector<std::string_view> lines = trimmedLines(output);
    // One error line anywhere switches the loop to npm's error lines alone, so warnings and script
    // output around them are left out.
    const bool npmErrors = std::ranges::any_of(lines, [](std::string_view line) { return npmErrorText(line).has_value(); });
    std::string shown;
    std::size_t kept = 0;
    for (const std::string_view line : lines) {
        const std::optional<std::string_view> text = npmErrorText(line);
        if (npmErrors ? !text : line.empty())
            continue;
        // The first error line without text ends the excerpt. If it comes before anything was
        // kept, the start of the whole output is shown instead.
        if (npmErrors && (text->empty() || text->starts_with("A complete log of this run")))
            break;
        if (kept == installErrorLines || shown.size() + line.size() > installErrorCharacters)
            break;
        shown += (kept++ == 0 ? "" : "\n") + std::string(line);
    }
    if (shown.empty()) // A single line longer than the bound.
        return Foundation::UnicodeText::prefixCharacters(Foundation::UnicodeText::trimmed(output,
            Foundation::UnicodeText::Spaces::White), installErrorCharacters);
    return shown;
}

AgentStatus adapterCheck(const AgentDefinition::NpmAdapter& adapter, std::optional<std::string> version,
                         const AgentCatalogServices::Environment& environment, const AgentCatalogServices& services)
{
    // The executable is looked for first, so an adapter already in place counts as ready even when
    // node is not found. The node test comes before NeedsAdapter because that state makes refresh
    // start an installation.
    if (services.isAdapterInstalled(adapter))
        return {{Kind::Ready, ""}, std::move(version)};
    if (!ACP::ShellEnvironment::which("node", environment))
        return {{Kind::MissingNode, ""}, std::move(version)};
    return {{Kind::NeedsAdapter, ""}, std::move(version)};
}

AgentStatus launchCheck(const AgentDefinition& definition, std::optional<std::string> version,
                        const AgentCatalogServices::Environment& environment, const AgentCatalogServices& services)
{
    if (const auto* adapter = std::get_if<AgentDefinition::NpmAdapter>(&definition.launch))
        return adapterCheck(*adapter, std::move(version), environment, services);
    return {{Kind::Ready, ""}, std::move(version)};
}

} // namespace

// Holds the one installation slot: a sender waits while another installation holds it.
struct AgentRegistry::InstallQueue {
    // Capacity one makes the channel a lock: the first send fits the buffer and completes, the
    // next one waits until a message is taken out. This channel type is not thread-safe, so it has
    // to be used on the strand.
    explicit InstallQueue(const Platform::Strand& strand)
        : slot(strand, 1)
    {
    }
    asio::experimental::channel<void(boost::system::error_code)> slot;
};

namespace {

// Frees the installation slot when the installation ends, also by an exception.
class InstallTurn {
public:
    explicit InstallTurn(asio::experimental::channel<void(boost::system::error_code)>& slot)
        : slot_(slot)
    {
    }
    ~InstallTurn()
    {
        // Taking the message empties the buffer, which lets a waiting sender complete and start
        // its own installation.
        slot_.try_receive([](boost::system::error_code) {});
    }
    InstallTurn(const InstallTurn&) = delete;
    InstallTurn& operator=(const InstallTurn&) = delete;

private:
    // Owned by the registry, which must therefore outlive a running installation.
    asio::experimental::channel<void(boost::system::error_code)>& slot_;
};

} // namespace

AgentRegistry::AgentRegistry(asio::any_io_executor mainExecutor, AgentCatalogServices services, CustomAgents customAgents)
    : strand_(asio::make_strand(std::move(mainExecutor)))
    , services_(std::move(services))
    , customAgents_(std::move(customAgents))
    , installQueue_(std::make_unique<InstallQueue>(strand_))
{
}

AgentRegistry::~AgentRegistry() = default;

std::vector<AgentDefinition> AgentRegistry::definitions() const
{
    // The custom agents are read anew on each call, so a changed configuration shows at the next
    // one. An empty function leaves just the built-in agents.
    return AgentDefinition::all(customAgents_ ? customAgents_() : std::vector<Host::CustomAgent>{});
}

std::optional<AgentDefinition> AgentRegistry::definition(std::string_view id) const
{
    // The loop owns this temporary list, so the match can be moved out of it. With equal ids the
    // earlier entry wins, which puts built-in agents before custom ones.
    for (auto& candidate : definitions()) {
        if (candidate.id == id)
            return std::move(candidate);
    }
    return std::nullopt;
}

AgentStatus AgentRegistry::status(std::string_view id) const
{
    const auto found = statuses_.find(id);
    if (found == statuses_.end())
        return {};
    return found->second;
}

std::vector<AmbrelProtocol::AgentInfo> AgentRegistry::agentInfos() const
{
    std::vector<AmbrelProtocol::AgentInfo> infos;
    for (const auto& definition : definitions()) {
        const AgentStatus current = status(definition.id);
        const bool ready = current.state.kind == Kind::Ready;
        infos.push_back({
            .id = definition.id,
            .name = definition.name,
            .available = ready,
            .version = current.version,
            .detail = ready ? std::nullopt : std::optional(statusText(current.state, definition)),
        });
    }
    return infos;
}

void AgentRegistry::addObserver(std::function<void()> observer)
{
    observers_.push_back(std::move(observer));
}

asio::awaitable<void> AgentRegistry::refresh()
{
    assert(strand_.running_in_this_thread());
    if (!services_.localExecutionAllowed()) {
        replaceStatuses({});
        co_return;
    }
    // The shell runs again so that tools installed or PATH changes made since the last refresh are
    // seen.
    const Environment environment = co_await services_.freshLogin();
    const std::vector<AgentDefinition> list = definitions();
    for (const auto& definition : list) {
        setState(definition.id, {Kind::Checking, ""});
        AgentStatus probed = co_await probe(definition, environment, services_);
        setStatus(definition.id, std::move(probed));
    }
    // A second pass, because an installation may take up to ten minutes and would hold back the
    // probes of later agents. The state is read again since another caller may have installed the
    // adapter meanwhile.
    for (const auto& definition : list) {
        if (status(definition.id).state.kind == Kind::NeedsAdapter)
            co_await installAdapter(definition.id);
    }
}

asio::awaitable<void> AgentRegistry::installAdapter(std::string agentId)
{
    assert(strand_.running_in_this_thread());
    if (!services_.localExecutionAllowed())
        co_return;
    const std::optional<AgentDefinition> found = definition(agentId);
    if (!found)
        co_return;
    const auto* adapter = std::get_if<AgentDefinition::NpmAdapter>(&found->launch);
    if (!adapter)
        co_return;
    // Set before waiting, so an agent queued behind another installation already shows as
    // installing.
    setState(agentId, {Kind::InstallingAdapter, ""});
    co_await installQueue_->slot.async_send(boost::system::error_code{}, asio::use_awaitable);
    // Created only after the send has completed; an earlier guard would free a slot that another
    // installation holds if the wait failed.
    InstallTurn turn(installQueue_->slot);
    co_await install(*found, *adapter);
}

asio::awaitable<std::optional<std::string>> AgentRegistry::installMissingAdapter(std::string agentId)
{
    assert(strand_.running_in_this_thread());
    const std::optional<AgentDefinition> found = definition(agentId);
    const auto* adapter = found ? std::get_if<AgentDefinition::NpmAdapter>(&found->launch) : nullptr;
    // Nothing is installed then, and an earlier state is not this launch's failure.
    if (!adapter || !services_.localExecutionAllowed() || services_.isAdapterInstalled(*adapter))
        co_return std::nullopt;
    co_await installAdapter(agentId);
    const AgentStatus::State state = status(agentId).state;
    // Both conditions count: if the adapter is now in place, the failure comes from something
    // else, such as the version check, and the launch may go on.
    if (state.kind == Kind::Failed && !services_.isAdapterInstalled(*adapter))
        co_return state.message;
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> installMissingAdapter(std::shared_ptr<AgentRegistry> registry,
                                                                  std::string agentId)
{
    // The registry parameter lives in this frame and keeps the object alive until the spawned
    // coroutine ends. co_spawn runs the work on the strand, and the caller then resumes on its own
    // executor.
    const Platform::Strand strand = registry->strand();
    co_return co_await asio::co_spawn(strand, registry->installMissingAdapter(std::move(agentId)), asio::use_awaitable);
}

// Runs while installAdapter holds the slot. The reference parameters stay valid across suspensions
// because that caller awaits this coroutine and keeps both objects in its frame.
asio::awaitable<void> AgentRegistry::install(const AgentDefinition& definition, const AgentDefinition::NpmAdapter& adapter)
{
    const Environment environment = co_await services_.login();
    const std::optional<std::filesystem::path> npm = ACP::ShellEnvironment::which("npm", environment);
    if (!npm) {
        setState(definition.id, {Kind::MissingNode, ""});
        co_return;
    }
    const std::optional<std::string> package = services_.pinnedPackage(adapter.package);
    if (!package) {
        setState(definition.id, AgentStatus::State::failed("Adapter install failed: no version of " + adapter.package
                                                           + " is pinned."));
        co_return;
    }
    const std::optional<std::filesystem::path> globalConfig = co_await npmGlobalConfig(*npm, environment);
    Support::Shell::RunOptions options{.env = environment, .timeout = installRunLimit};
    const Support::Shell::Result result = co_await Support::Shell::run(
        *npm, npmInstallArguments(services_.adaptersFolder, globalConfig, *package), std::move(options));
    if (result.status != 0) {
        setState(definition.id, AgentStatus::State::failed("Adapter install failed: " + npmFailure(result.standardError)));
        co_return;
    }
    // A zero exit status is not taken as proof: the probe looks for the program and the adapter's
    // executable again, so the result may still be something other than Ready.
    AgentStatus probed = co_await probe(definition, environment, services_);
    setStatus(definition.id, std::move(probed));
}

// The parameters are taken by value so that they live in the coroutine frame, even when the
// caller's objects are gone before it resumes.
asio::awaitable<AgentStatus> AgentRegistry::probe(AgentDefinition definition, Environment environment,
                                                  AgentCatalogServices services)
{
    if (!definition.cli)
        co_return launchCheck(definition, std::nullopt, environment, services);
    const std::optional<std::filesystem::path> program = ACP::ShellEnvironment::which(*definition.cli, environment);
    if (!program) {
        // Named: g++ 12 cannot keep an awaited value inside a braced list.
        std::string install = co_await userInstallCommand(definition, environment);
        co_return AgentStatus{{Kind::MissingCLI, std::move(install)}, std::nullopt};
    }
    Support::Shell::RunOptions options{.env = environment, .timeout = versionRunLimit};
    const Support::Shell::Result result = co_await Support::Shell::run(*program, versionArguments(), std::move(options));
    if (result.status != 0) {
        // Programs installed through npm commonly need node, so a failed start without it is
        // reported as missing Node.js instead of as a general failure.
        if (!ACP::ShellEnvironment::which("node", environment))
            co_return AgentStatus{{Kind::MissingNode, ""}, std::nullopt};
        co_return AgentStatus{
            AgentStatus::State::failed("Found " + definition.name
                                       + ", but it could not start. Check its Node.js version and terminal setup. "
                                       + Foundation::UnicodeText::suffixCharacters(result.standardError,
                                                                                       probeErrorCharacters)),
            std::nullopt};
    }
    co_return launchCheck(definition, versionLine(result.standardOutput), environment, services);
}

void AgentRegistry::setStatus(const std::string& id, AgentStatus status)
{
    const auto found = statuses_.find(id);
    if (found != statuses_.end() && found->second == status)
        return;
    statuses_.insert_or_assign(id, std::move(status));
    // The map is updated first, so an observer that calls status sees the new value.
    notifyObservers();
}

void AgentRegistry::setState(const std::string& id, AgentStatus::State state)
{
    // Starts from the stored entry so that the version survives: Ready with "1.2.3" becomes
    // Checking with "1.2.3". An agent without an entry starts from the default status.
    AgentStatus updated = status(id);
    updated.state = std::move(state);
    setStatus(id, std::move(updated));
}

void AgentRegistry::replaceStatuses(std::map<std::string, AgentStatus, std::less<>> statuses)
{
    if (statuses == statuses_)
        return;
    statuses_ = std::move(statuses);
    notifyObservers();
}

void AgentRegistry::notifyObservers() const
{
    // Observers run synchronously inside the change. One that called addObserver here could make
    // the vector grow and invalidate this loop's iterators, so registration has to happen outside
    // a notification.
    for (const auto& observer : observers_)
        observer();
}

} // namespace Ambrel::Agents
