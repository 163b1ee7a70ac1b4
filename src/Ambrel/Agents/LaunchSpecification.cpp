/*
 * Turns an agent definition into the program, arguments and environment to start it with, or
 * throws a refusal for the user. launchSpec takes the login environment first, since programs are
 * looked up in it and the child receives it, then branches on the kind of launch: npm adapter,
 * plain native program, Gemini with its flag checked, or Copilot restricted to the VM tools. The
 * last two may run the program briefly before the real start to ask what it supports or has
 * configured. The Gemini answers are the only state kept between calls.
 */
#include "Ambrel/Agents/LaunchSpecification.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace Ambrel::Agents {

namespace {

using Environment = AgentCatalogServices::Environment;

// Bounds each of the short helper runs, the MCP listing and the help query; it does not apply to
// the agent itself.
constexpr std::chrono::seconds verificationLimit{10};

// Marked noreturn because callers dereference an optional right after the check that calls this.
[[noreturn]] void refuse(std::string message)
{
    throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable, std::move(message));
}

// Checks in order of preference: the installed executable, which needs no npx, then npx with a
// pinned package. Without a pin the launch is refused rather than left to whichever version npx
// would pick.
LaunchSpecification adapterLaunch(const AgentDefinition& definition, const AgentDefinition::NpmAdapter& adapter,
                                  bool isolatedTools, Environment environment, const AgentCatalogServices& services)
{
    if (isolatedTools && definition.id != "claude")
        refuse("This adapter does not support restricted remote project tools.");
    if (services.isAdapterInstalled(adapter))
        return {services.adapterExecutable(adapter), {}, std::move(environment)};
    // Looked up in the same environment the child gets, not in that of this process.
    const std::optional<std::filesystem::path> npx = ACP::ShellEnvironment::which("npx", environment);
    if (!npx)
        refuse(definition.name + " needs Node.js to run");
    const std::optional<std::string> package = services.pinnedPackage(adapter.package);
    if (!package)
        refuse(definition.name + " has no pinned adapter version");
    // "-y" lets npx install the package without its confirmation prompt, which nobody could answer
    // here.
    return {*npx, {"-y", *package}, std::move(environment)};
}

// Compact JSON with "/" escaped as "\/". A solidus can only stand inside strings in JSON text,
// so the replacement touches nothing else.
std::string configurationText(const Foundation::JSONValue& configuration)
{
    // JSON has no form for infinity or NaN, so such numbers have to be stopped before the text is
    // made.
    Foundation::requireFiniteNumbers(configuration.document());
    const std::string compact = configuration.compactString();
    std::string text;
    text.reserve(compact.size());
    // The value "a/b" comes out as "a\/b", which a JSON parser reads back as the same string.
    for (char character : compact) {
        if (character == '/')
            text += '\\';
        text += character;
    }
    return text;
}

// Braced lists are built outside the coroutines: g++ 12 cannot keep their arrays in a
// coroutine frame.
const std::vector<std::string>& copilotListingArguments()
{
    static const std::vector<std::string> arguments{"--no-auto-update", "mcp", "list", "--json"};
    return arguments;
}

const std::vector<std::string>& closingCopilotArguments()
{
    static const std::vector<std::string> arguments{"--deny-tool", "shell", "write", "url", "--disable-builtin-mcps",
                                                    "--no-custom-instructions", "--no-remote-export", "--no-auto-update"};
    return arguments;
}

// Works from checks to arguments, so nothing is returned unless the configuration is present and
// the server listing was understood. For a listing with "ambrel", "github" and "jira" the
// arguments gain --disable-mcp-server github and --disable-mcp-server jira; our own server is then
// added through --additional-mcp-config.
asio::awaitable<LaunchSpecification> restrictedCopilotLaunch(const AgentDefinition::Native& native,
                                                             std::filesystem::path program,
                                                             std::optional<Foundation::JSONValue> configuration,
                                                             Environment environment)
{
    if (!configuration)
        refuse("VM tool launch configuration is missing.");
    // Made before Copilot is run, so a configuration that cannot be written fails without starting
    // a process.
    const std::string configurationArgument = configurationText(*configuration);
    // The environment is copied here because the returned specification needs it again.
    Support::Shell::RunOptions options{.env = environment, .timeout = verificationLimit};
    const Support::Shell::Result listing =
        co_await Support::Shell::run(program, copilotListingArguments(), std::move(options));
    // A non-zero status and unusable output both end as absent and are refused below. An empty
    // list is different: it means there is nothing to disable, and the launch goes on.
    const std::optional<std::vector<std::string>> others =
        listing.status == 0 ? copilotServersToDisable(listing.standardOutput) : std::nullopt;
    if (!others)
        refuse("Could not verify the Copilot MCP configuration. VM agent launch was denied.");
    std::vector<std::string> arguments = native.args;
    for (const auto& name : *others) {
        arguments.push_back("--disable-mcp-server");
        arguments.push_back(name);
    }
    arguments.push_back("--additional-mcp-config");
    arguments.push_back(configurationArgument);
    arguments.push_back("--available-tools=" + Foundation::UnicodeText::joined(AmbrelProtocol::ExecutionVMTools::providerNames(), ","));
    const std::vector<std::string>& closing = closingCopilotArguments();
    arguments.insert(arguments.end(), closing.begin(), closing.end());
    co_return LaunchSpecification{std::move(program), std::move(arguments), std::move(environment)};
}

const std::vector<std::string>& helpArguments()
{
    static const std::vector<std::string> arguments{"--help"};
    return arguments;
}

// Gemini CLI's ACP flag: "--acp" where its help offers it (newer versions call the older one
// deprecated), else the flag of the definition. Remembered per program file, so that only the
// first start after an update asks.
asio::awaitable<std::vector<std::string>> geminiArguments(const AgentDefinition::Native& native,
    std::filesystem::path program, Environment environment)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::filesystem::file_time_type>, bool> offered;
    std::error_code error;
    // Resolving links makes the key name the real file, so a link that moves to another version
    // gives a new key; the write time covers a file replaced in place.
    const std::filesystem::path file = std::filesystem::canonical(program, error);
    const auto key = std::pair(file.string(), std::filesystem::last_write_time(file, error));
    std::optional<bool> known;
    {
        // The lock covers only the lookup and is released before the co_await below. A coroutine
        // may resume on another thread, and a std::mutex must be unlocked by the thread that
        // locked it.
        std::lock_guard lock(mutex);
        if (const auto found = offered.find(key); found != offered.end())
            known = found->second;
    }
    if (!known) {
        Support::Shell::RunOptions options{.env = std::move(environment), .timeout = verificationLimit};
        const Support::Shell::Result help = co_await Support::Shell::run(program, helpArguments(), std::move(options));
        // Searches both streams, as help may be printed to either. The text "--experimental-acp"
        // does not match, since only one hyphen stands before its "acp".
        known = help.status == 0 && (help.standardOutput + help.standardError).find("--acp") != std::string::npos;
        std::lock_guard lock(mutex);
        // Two starts at the same time may both find no entry and both ask; assigning lets the
        // later one simply overwrite the earlier.
        offered.insert_or_assign(key, *known);
    }
    if (!*known)
        co_return native.args;
    std::vector<std::string> arguments = native.args;
    // Replaces only arguments equal to the older flag, in place, so the others keep their
    // positions.
    std::ranges::replace(arguments, std::string("--experimental-acp"), std::string("--acp"));
    co_return arguments;
}

} // namespace

// Takes its parameters by value so that the coroutine frame owns them across each suspension.
// Isolation narrows the choice: a native agent other than Copilot is refused, and adapters have
// their own check in adapterLaunch.
asio::awaitable<LaunchSpecification> launchSpec(AgentDefinition definition, bool isolatedTools,
                                                std::optional<Foundation::JSONValue> vmToolConfiguration,
                                                AgentCatalogServices services)
{
    // Comes first, so that if it throws, no login environment has been requested and no program
    // run.
    services.requireLocalExecution();
    Environment environment = co_await services.login();
    environment.insert_or_assign("AMBREL_HOST", "1");
    if (const auto* adapter = std::get_if<AgentDefinition::NpmAdapter>(&definition.launch))
        co_return adapterLaunch(definition, *adapter, isolatedTools, std::move(environment), services);
    const auto& native = std::get<AgentDefinition::Native>(definition.launch);
    std::optional<std::filesystem::path> program = ACP::ShellEnvironment::which(native.command, environment);
    if (!program)
        refuse(definition.name + " isn't installed (can't find " + native.command + ")");
    // Only an unrestricted Gemini start asks for help output; an isolated one falls through to the
    // refusal below.
    if (!isolatedTools && definition.id == "gemini") {
        std::vector<std::string> arguments = co_await geminiArguments(native, *program, environment);
        co_return LaunchSpecification{std::move(*program), std::move(arguments), std::move(environment)};
    }
    if (!isolatedTools)
        co_return LaunchSpecification{std::move(*program), native.args, std::move(environment)};
    if (definition.id != "copilot")
        refuse("This provider does not yet support isolated VM tools.");
    co_return co_await restrictedCopilotLaunch(native, std::move(*program), std::move(vmToolConfiguration),
                                               std::move(environment));
}

// The caller depends on the difference between absent, when the listing could not be understood,
// and empty, when it names no other server. For servers "b", "ambrel" and "a" the result is a, b.
std::optional<std::vector<std::string>> copilotServersToDisable(std::string_view listing)
{
    nlohmann::json document;
    try {
        document = Foundation::parseJSONText(listing);
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // Not JSON: the caller denies the launch.
    }
    if (!document.is_object())
        return std::nullopt;
    const auto servers = document.find("mcpServers");
    if (servers == document.end() || !servers->is_object())
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, server] : servers->items()) {
        if (name != "ambrel")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Ambrel::Agents
