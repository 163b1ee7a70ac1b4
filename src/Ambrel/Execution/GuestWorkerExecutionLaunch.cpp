// Starting the execution component and proving its identity.
#include "Ambrel/Execution/GuestWorkerExecution.hpp"

#include "ACP/ACPConnection.hpp"
#include "ACP/ProcessTransport.hpp"
#include "Ambrel/Support/Shell.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace Ambrel::Execution {

using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
using Foundation::JSONValue;
namespace fs = std::filesystem;

namespace {

// The file name looked for in the resource folder. The file's text, not its path, is what the
// launches pass to python3 after "-c".
constexpr std::string_view componentFileName = "guest_worker.py";
constexpr std::string_view pythonReadyMarker = "ambrel-python-ready";
// The assert compares tuples, so 3.8.10 fails with a non-zero status while 3.9.0 passes. The
// printed text must stay equal to pythonReadyMarker, which locatePython() compares it with.
const std::string pythonProbeProgram
    = "import sys; assert sys.version_info >= (3, 9); print('ambrel-python-ready')";

// A component in a machine runs with these and nothing of this computer's environment.
const std::string guestSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// Returns nothing for a path that is missing, not a regular file or cannot be opened; an empty
// file gives an empty string. The error_code overload turns a failed lookup into "not a file"
// instead of an exception.
std::optional<std::string> readWholeFile(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file && !file.eof())
        return std::nullopt;
    return text;
}

// The component's text: from the resource folder's "Execution" folder, else its top.
std::string readComponent(const std::optional<fs::path>& resourceFolder)
{
    std::optional<std::string> text;
    if (resourceFolder) {
        text = readWholeFile(*resourceFolder / "Execution" / componentFileName);
        // Only a missing or unopenable file in "Execution" leads to the top folder. A file that
        // was read there is the one judged below, even when it is not valid UTF-8.
        if (!text)
            text = readWholeFile(*resourceFolder / componentFileName);
    }
    if (!text || !Foundation::UnicodeText::isValidUTF8(*text))
        throw RPCErrorInfo(Code::Unavailable, "The project execution component is missing.");
    return std::move(*text);
}

// An allow list: a variable of the login shell that is not named here, or prefixed "LC_" such as
// LC_ALL, never reaches the component or its probe.
bool isComponentVariable(const std::string& name)
{
    static const std::set<std::string> names{
        "PATH", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "LANG", "DISPLAY", "XAUTHORITY"};
    return names.contains(name) || name.starts_with("LC_");
}

// The text of a member when it is a string.
std::optional<std::string> textMember(const JSONValue& reply, std::string_view key)
{
    const std::optional<JSONValue> member = reply[key];
    return member ? member->stringValue() : std::nullopt;
}

// A missing member never matches. Case is ignored because the same UUID may be written in upper or
// lower case.
bool sameIgnoringCase(const std::optional<std::string>& text, const std::string& expected)
{
    return text
        && Foundation::UnicodeText::uppercased(*text) == Foundation::UnicodeText::uppercased(expected);
}

// A coroutine, so that the blocking login() call runs on the executor it is spawned on. The
// function is taken by value and therefore lives in the coroutine's frame until the call returns.
asio::awaitable<GuestWorkerExecution::Environment> computeLogin(
    std::function<GuestWorkerExecution::Environment(std::chrono::duration<double>)> login,
    std::chrono::duration<double> limit)
{
    co_return login(limit);
}

} // namespace

GuestWorkerExecution::Environment GuestWorkerExecution::componentEnvironment(const Environment& login)
{
    Environment environment;
    for (const auto& [name, value] : login)
        if (isComponentVariable(name))
            environment.emplace(name, value);
    return environment;
}

asio::awaitable<JSONValue> GuestWorkerExecution::start()
{
    // The execution is passed as an argument rather than captured: the coroutine's frame then owns
    // a reference and keeps the execution alive across every suspension.
    auto starting = [](std::shared_ptr<GuestWorkerExecution> self) -> asio::awaitable<JSONValue> {
        co_return co_await self->startOnStrand();
    };
    co_return co_await Platform::onStrand(strand_, starting(shared_from_this()));
}

// The first call launches the component; later calls only ask the running one for its identity
// again. Each call checks access first and returns the identity reply once it has been accepted.
asio::awaitable<JSONValue> GuestWorkerExecution::startOnStrand()
{
    authorizeOnStrand(false);
    if (workspace_)
        co_await enterSyncGate(AmbrelClient::WorkspaceWork::ExecutionStart); // Holds nothing: no leave.
    const Timing& timing = services_->timing;
    // Held until the first identity has come: the next start in the queue waits for it.
    std::optional<ExecutionStartQueue::Place> place;
    // Nothing suspends between this read and setting started_, so exactly one start launches, even
    // when several pass the sync gate together. started_ stays true after a failed launch, so a
    // later start does not launch again.
    const bool launches = !started_;
    if (launches) {
        started_ = true;
        launching_ = std::make_shared<Platform::SharedOutcome<bool>>(strand_);
        try {
            if (services_->startQueue) {
                auto entering = services_->startQueue->enter();
                place = co_await std::move(entering);
            }
            // Taken after the queue has given its place, so waiting for a turn does not count as a
            // slow launch.
            const auto began = std::chrono::steady_clock::now();
            co_await launch();
            // A machine that launched slowly answers slowly: the limit grows with the launch.
            const auto launchTime = std::chrono::steady_clock::now() - began;
            // With the default timing, a launch of 0.5 s gives 2 s, raised to 5 s; one of 3 s
            // gives 12 s; one of 20 s gives 80 s, cut to 60 s. The inner max keeps the upper bound
            // from falling below the lower one, which std::clamp requires.
            identityLimit_ = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(launchTime * timing.progressFactor),
                timing.startIdentity, std::max(timing.startIdentity, timing.longestIdentity));
        } catch (const std::exception& error) {
            Platform::Logger("GuestWorkerExecution").warning("The execution component in " + root_ + " did not launch: " + error.what());
            // Finishes the outcome with the error, so that starts waiting on it do not wait for a
            // launch that has already ended.
            launching_->fail(std::current_exception());
            throw;
        }
        launching_->succeed(true);
    } else if (launching_ && !launching_->isFinished()) {
        // A start that comes while the first one launches asks for the identity once the
        // component runs, not before: the connection does not exist yet.
        const std::shared_ptr<Platform::SharedOutcome<bool>> launching = launching_;
        co_await launching->wait();
    }
    const auto asked = std::chrono::steady_clock::now();
    auto identity
        = requestOnStrand("identity", JSONValue(JSONValue::Object{}), std::max(timing.startIdentity, identityLimit_));
    JSONValue reply = co_await std::move(identity);
    // Only the launching start is measured; later identity requests leave the heartbeat's basis
    // unchanged.
    if (launches)
        startIdentityTime_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - asked);
    co_await acceptIdentity(reply);
    // Must follow acceptIdentity(), which guarantees that the member is present and, after the
    // first start, equal to the stored value.
    bootUUID_ = textMember(reply, "bootUUID");
    co_return reply;
}

asio::awaitable<void> GuestWorkerExecution::launch()
{
    // Failures before a process runs end the execution without telling its owner.
    Launch spec;
    try {
        std::string component = readComponent(services_->resourceFolder);
        // Without a virtual machine binding, proxyLaunch() serves both the Proxy workspace and the
        // local project.
        auto building = binding_ ? vmLaunch(std::move(component)) : proxyLaunch(std::move(component));
        spec = co_await std::move(building);
    } catch (...) {
        expired_ = true;
        throw;
    }
    auto transport = ACP::ProcessTransport::make(strand_.get_inner_executor(), std::move(spec.executable),
        std::move(spec.arguments), std::move(spec.environment), std::nullopt, ACP::Framing::Lines);
    const std::shared_ptr<ACP::ACPConnection> connection
        = ACP::ACPConnection::make(strand_.get_inner_executor(), transport);
    // Stored before the transport starts, so that the connection already belongs to the execution
    // when closeOnStrand() runs after a failed start.
    connection_ = connection;
    // C++ does not allow co_await inside a catch handler, so the message is kept here and the
    // closing is done after the try block.
    std::optional<std::string> startFailure;
    try {
        co_await transport->start();
    } catch (const std::exception& error) {
        startFailure = error.what();
    }
    if (startFailure) {
        co_await closeOnStrand();
        throw RPCErrorInfo(Code::Unavailable, "Could not start the assigned execution environment: " + *startFailure);
    }
    co_await connection->start();
    startHeartbeat();
}

// Checks the machine before building the command. Python takes what follows the program text as
// sys.argv, so the component gets the hardware UUID, guest ID, root and lease as arguments 1 to 4,
// and the seed, when there is one, as argument 5. "-u" keeps its replies from waiting in Python's
// output buffer.
asio::awaitable<GuestWorkerExecution::Launch> GuestWorkerExecution::vmLaunch(std::string component) const
{
    const TartDesktopRuntime runtime(services_->tart);
    auto check = runtime.ensureGuestCommands(binding_->vmName);
    co_await std::move(check);
    std::vector<std::string> arguments{"exec", "-i", binding_->vmName, "/usr/bin/python3", "-u", "-c",
        std::move(component), binding_->hardwareUUID, binding_->guestID, root_, lease_};
    if (projectID_ == "workspace" && !readOnly_ && services_->workspaceSeed)
        arguments.push_back(services_->workspaceSeed());
    co_return Launch{runtime.tartURL(), std::move(arguments),
        {{"PATH", guestSearchPath}, {"HOME", services_->home.string()}}};
}

asio::awaitable<GuestWorkerExecution::Launch> GuestWorkerExecution::proxyLaunch(std::string component) const
{
    auto computing = computeLogin(services_->loginEnvironment, services_->timing.login);
    // Runs on the background executor because computing the login environment blocks; the strand
    // stays free for other work meanwhile.
    const Environment login
        = co_await asio::co_spawn(services_->background, std::move(computing), asio::use_awaitable);
    Environment environment = componentEnvironment(login);
    auto probing = locatePython(environment, services_->pythonFolders, services_->timing.probe);
    fs::path python = co_await std::move(probing);
    // The order is the component's argument list: mode, revision, root, lease. The mode and the
    // revision must name the same kind of workspace, as identityMatches() later compares both
    // kinds of value with the reply.
    std::vector<std::string> arguments{"-u", "-c", std::move(component), workspace_ ? "--workspace" : "--local",
        workspace_ ? workspace_->revision : localRevision_, root_, lease_};
    co_return Launch{std::move(python), std::move(arguments), std::move(environment)};
}

asio::awaitable<fs::path> GuestWorkerExecution::locatePython(
    Environment environment, std::vector<fs::path> fixedFolders, std::chrono::duration<double> probeLimit)
{
    // With PATH "/opt/homebrew/bin:bin:/usr/bin" and the default fixed folders, python3 is looked
    // for in /opt/homebrew/bin, /usr/bin and then /usr/local/bin: the relative "bin" is skipped
    // and the repeated folders are not tried twice.
    std::vector<std::string> folders;
    if (const auto path = environment.find("PATH"); path != environment.end())
        for (std::string_view folder :
            Foundation::UnicodeText::split(path->second, ':', Foundation::UnicodeText::EmptyPieces::Drop))
            folders.emplace_back(folder);
    for (const fs::path& folder : fixedFolders)
        folders.push_back(folder.string());
    std::set<std::string> tried;
    bool ranAny = false;
    bool licenceRefused = false;
    for (const std::string& folder : folders) {
        if (!folder.starts_with('/'))
            continue;
        const fs::path python = fs::path(folder) / "python3";
        // Normalising makes "/usr//bin" and "/usr/bin" one entry. It works on the text alone, so a
        // symbolic link to a tried folder still counts as a new path.
        if (!tried.insert(python.lexically_normal().string()).second || !Platform::isExecutableFile(python))
            continue;
        ranAny = true;
        // "-I" makes Python ignore PYTHON* variables and the user's site folder, so they cannot
        // change the probe's outcome.
        auto probe = Support::Shell::run(python, {"-I", "-c", pythonProbeProgram},
            {.env = environment, .timeout = probeLimit});
        const Support::Shell::Result result = co_await std::move(probe);
        const std::string_view output
            = Foundation::UnicodeText::trimmed(result.standardOutput, Foundation::UnicodeText::Spaces::White);
        // The marker is required besides the zero status, so a python3 that exits successfully
        // without running the program is not chosen. Trimming removes the newline that print adds.
        if (result.status == 0 && !result.timedOut && output == pythonReadyMarker)
            co_return python;
        // Only remembered, not thrown, because a python3 in a later folder may still work.
        if (result.standardError.find("Xcode license") != std::string::npos
            || result.standardError.find("xcodebuild -license") != std::string::npos)
            licenceRefused = true;
    }
    // The three errors go from no executable found, to a licence refusal by at least one, to other
    // failures. A python3 that is too old counts as having run and ends in the last one.
    if (!ranAny)
        throw RPCErrorInfo(Code::Unavailable,
            "Python 3.9 or later is required for Proxy workspace execution. Install it on Proxy, then start a new "
            "session. Nothing ran on Client.");
    if (licenceRefused)
        throw RPCErrorInfo(Code::Unavailable,
            "Proxy's Python cannot start because the Xcode license has not been accepted. On Proxy, review and "
            "accept it in Xcode, or install a standalone Python 3.9 or later. Then start a new session. Nothing ran "
            "on Client.");
    throw RPCErrorInfo(Code::Unavailable,
        "Python 3 could not run on Proxy. Install a working Python 3.9 or later, then start a new session. Nothing "
        "ran on Client.");
}

asio::awaitable<void> GuestWorkerExecution::acceptIdentity(const JSONValue& reply)
{
    if (identityMatches(reply))
        co_return;
    // Closes before throwing, so the caller sees the error only once the execution has been shut
    // down.
    co_await closeOnStrand();
    throw RPCErrorInfo(
        Code::Unavailable, "The execution identity or boot session changed. The old session was closed.");
}

bool GuestWorkerExecution::identityMatches(const JSONValue& reply) const
{
    if (binding_) {
        if (!sameIgnoringCase(textMember(reply, "guestID"), binding_->guestID)
            || !sameIgnoringCase(textMember(reply, "hardwareUUID"), binding_->hardwareUUID))
            return false;
    } else {
        const std::string environment = workspace_ ? "proxy-workspace" : "local-workspace";
        const std::string revision = workspace_ ? workspace_->revision : localRevision_;
        // Comparing an optional with a string treats a missing member as different, so an
        // incomplete reply is refused.
        if (textMember(reply, "environment") != environment || textMember(reply, "workspaceRevision") != revision
            || textMember(reply, "root") != root_)
            return false;
    }
    const std::optional<std::string> boot = textMember(reply, "bootUUID");
    // A reply without a boot session never matches. The first one may carry any value; afterwards
    // it must be exactly the stored one, so a component answering from another boot session is
    // refused.
    return boot && (!bootUUID_ || *boot == *bootUUID_);
}

} // namespace Ambrel::Execution
