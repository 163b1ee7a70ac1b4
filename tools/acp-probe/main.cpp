// Drives one agent through a prompt turn and prints what it sends, one JSON line each.
#include "ACP/ACPAgent.hpp"
#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Agents/ClientIdentity.hpp"
#include "Foundation/JSONCoding.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Printed on standard output for --help and on the error stream after a usage error. The options,
// defaults and exit statuses named here are written out by hand, so a change in parseOptions or
// main needs one here too.
const char* const usage = R"(Usage: acp-probe [options] --prompt TEXT -- COMMAND [ARGUMENT...]

Launches an agent program that speaks the Agent Client Protocol on its standard streams,
initialises it, opens a session (or loads or resumes one), sends one text prompt and prints
on standard output, one JSON object per line:
  {"sessionId": ..., "update": {"kind": ..., ...}}          each session update
  {"permissionRequest": {...}, "answer": {"outcome": ...}}   each permission request
  {"stopReason": ...}                                        when the turn ends

Options:
  --prompt TEXT       the prompt text (required)
  --cwd DIR           the session's working folder and the agent's; default: the current one
  --permission KIND   answer permission requests with the first option of this kind:
                      allow_once, allow_always, reject_once or reject_always; "cancel" (the
                      default) or a kind that is not offered cancels the request
  --load ID           load the session ID instead of opening a new one
  --resume ID         resume the session ID instead of opening a new one
  --cancel-after N    send a cancellation after N updates
  --help              show this text

COMMAND without a slash is looked up on PATH. The agent gets this program's environment.
Exit status: 0 when the turn ended, 1 when the agent failed, 2 for a usage error.
)";

// The parsed command line. An empty optional means that the option was not given: without loadId
// and resumeId a new session is opened, and without cancelAfter no cancellation is sent.
struct Options {
    std::string prompt;
    std::filesystem::path cwd = std::filesystem::current_path();
    std::string permission = "cancel";
    std::optional<std::string> loadId;
    std::optional<std::string> resumeId;
    std::optional<std::size_t> cancelAfter;
    std::vector<std::string> command;
};

// A type of its own lets main answer a wrong command line with the usage text and status 2, apart
// from failures of the agent.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads options up to the double dash and takes the rest as the agent's command, even where it
// looks like an option. When an option is repeated the last value counts. Rules that involve
// several options are checked after the loop, so the order of the options does not matter.
Options parseOptions(int argc, char** argv)
{
    Options options;
    // Kept apart from the text so that an empty prompt given on purpose is not taken for a missing
    // one.
    bool hasPrompt = false;
    int index = 1;
    // Takes the next argument and moves the shared index onto it, so the loop's own step then
    // passes it. With --cwd at 1 and /tmp at 2 it returns argument 2, and the loop goes on at 3.
    auto value = [&](const std::string& name) -> std::string {
        if (index + 1 >= argc)
            throw UsageError(name + " needs a value");
        return argv[++index];
    };
    for (; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--") {
            ++index;
            break;
        }
        if (argument == "--prompt") {
            options.prompt = value(argument);
            hasPrompt = true;
        } else if (argument == "--cwd") {
            options.cwd = value(argument);
        } else if (argument == "--permission") {
            options.permission = value(argument);
            if (options.permission != "cancel" && !ACP::permissionOptionKindFromRaw(options.permission))
                throw UsageError("unknown permission kind " + options.permission);
        } else if (argument == "--load") {
            options.loadId = value(argument);
        } else if (argument == "--resume") {
            options.resumeId = value(argument);
        } else if (argument == "--cancel-after") {
            const std::string count = value(argument);
            // The check comes first because stoull alone is more lenient: it reads 2x as 2 and
            // accepts leading spaces and a sign.
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos)
                throw UsageError("--cancel-after needs a whole number");
            options.cancelAfter = std::stoull(count);
        } else {
            throw UsageError("unknown option " + argument);
        }
    }
    for (; index < argc; ++index)
        options.command.push_back(argv[index]);
    if (!hasPrompt)
        throw UsageError("--prompt is required");
    if (options.command.empty())
        throw UsageError("no agent command after --");
    if (options.loadId && options.resumeId)
        throw UsageError("--load and --resume exclude each other");
    return options;
}

void printLine(const nlohmann::json& json)
{
    // Compact text keeps an object on one line, and endl flushes, so a program reading through a
    // pipe sees each event when it happens.
    std::cout << Foundation::compactJSONText(json) << std::endl;
}

// The JSON of a field the protocol codes, as the agent sent it.
template <typename T>
nlohmann::json documentOf(const T& value)
{
    return Foundation::encodeDocument(value, Foundation::DateForm::SecondsSince2001);
}

// Picks the branch at compile time from the type held in the variant. The last branch takes
// whatever type is not named and reads its kind and value members, so a new alternative without
// those members stops the build instead of being printed wrongly.
nlohmann::json describeUpdate(const ACP::SessionUpdate& update)
{
    using Update = ACP::SessionUpdate;
    return std::visit(
        [](const auto& value) -> nlohmann::json {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, Update::UserMessageChunk>) {
                return {{"kind", "user_message_chunk"}, {"content", documentOf(value.content)}};
            } else if constexpr (std::is_same_v<Case, Update::AgentMessageChunk>) {
                nlohmann::json json = {{"kind", "agent_message_chunk"}, {"content", documentOf(value.content)}};
                // An absent identifier leaves the key out instead of printing null, so readers can
                // test for the key alone.
                if (value.messageId)
                    json["messageId"] = *value.messageId;
                return json;
            } else if constexpr (std::is_same_v<Case, Update::AgentThoughtChunk>) {
                return {{"kind", "agent_thought_chunk"}, {"content", documentOf(value.content)}};
            } else if constexpr (std::is_same_v<Case, Update::ToolCall>) {
                return {{"kind", "tool_call"}, {"toolCall", documentOf(value.fields)}};
            } else if constexpr (std::is_same_v<Case, Update::ToolCallUpdate>) {
                return {{"kind", "tool_call_update"}, {"toolCall", documentOf(value.fields)}};
            } else if constexpr (std::is_same_v<Case, Update::Plan>) {
                return {{"kind", "plan"}, {"entries", documentOf(value.entries)}};
            } else if constexpr (std::is_same_v<Case, Update::AvailableCommands>) {
                return {{"kind", "available_commands_update"}, {"commands", documentOf(value.commands)}};
            } else if constexpr (std::is_same_v<Case, Update::CurrentMode>) {
                return {{"kind", "current_mode_update"}, {"modeId", value.modeId}};
            } else if constexpr (std::is_same_v<Case, Update::SessionInfo>) {
                nlohmann::json json = {{"kind", "session_info_update"}};
                if (value.title)
                    json["title"] = *value.title;
                return json;
            } else if constexpr (std::is_same_v<Case, Update::Usage>) {
                return {{"kind", "usage_update"}, {"value", value.value.document()}};
            } else if constexpr (std::is_same_v<Case, Update::ConfigOptions>) {
                return {{"kind", "config_option_update"}, {"configOptions", documentOf(value.options)}};
            } else {
                return {{"kind", "unknown"}, {"sessionUpdate", value.kind}, {"value", value.value.document()}};
            }
        },
        update.value);
}

// Receives what the agent sends during the turn, prints it, and decides on cancellation and
// permission answers. The update counter and the cancelled flag link the two: once the update
// handler has cancelled, the permission handler stops choosing options.
class ProbeDelegate : public ACP::ACPAgentDelegate {
public:
    explicit ProbeDelegate(const Options& options)
        : options_(options)
    {
    }

    // Filled in by probe once the session is open, loaded or resumed. While it is empty no
    // cancellation can be sent, though updates are already printed and counted.
    std::string sessionId;

    asio::awaitable<void> agentSessionUpdate(ACP::ACPAgent& agent, ACP::SessionNotification notification) override
    {
        printLine({{"sessionId", notification.sessionId}, {"update", describeUpdate(notification.update)}});
        ++updateCount_;
        // The count is raised before this test, so --cancel-after 2 acts on the second update,
        // after it was printed. Testing for equality sends the cancellation once and not again
        // with later updates.
        if (options_.cancelAfter && updateCount_ == *options_.cancelAfter && !sessionId.empty()) {
            // Sending waits for no reply, so it cannot hold up the reading of updates.
            cancelled_ = true;
            // The flag is set before this wait, so a permission request handled while the message
            // is going out is already answered cancelled.
            co_await agent.cancel(sessionId);
        }
    }

    asio::awaitable<ACP::RequestPermissionOutcome> agentRequestPermission(
        ACP::ACPAgent&, ACP::RequestPermissionRequest request) override
    {
        // The answer starts as cancelled and changes only on a match, which covers "cancel", a
        // kind that is not offered and an empty list of options alike.
        auto outcome = ACP::RequestPermissionOutcome::cancelled();
        // After a cancellation the protocol wants every permission request answered cancelled.
        for (const auto& option : cancelled_ ? decltype(request.options){} : request.options) {
            // The first match wins: if two options have the kind allow_once, the one listed
            // earlier is selected.
            if (ACP::rawValue(option.kind) == options_.permission) {
                outcome = ACP::RequestPermissionOutcome::selected(option.optionId);
                break;
            }
        }
        // Printed after the choice so that the request and its answer share one line.
        printLine({{"permissionRequest", documentOf(request)}, {"answer", outcome.json().document()}});
        co_return outcome;
    }

    asio::awaitable<void> agentProcessExited(ACP::ACPAgent&, std::int32_t status, std::string) override
    {
        // Goes to the error stream so that standard output holds nothing but JSON lines. The exit
        // status of the probe is not touched here.
        std::cerr << "acp-probe: the agent ended with status " << status << std::endl;
        co_return;
    }

private:
    // A reference, not a copy, so the options must outlive the delegate's use of them; probe keeps
    // them in its own coroutine frame.
    const Options& options_;
    std::size_t updateCount_ = 0;
    bool cancelled_ = false;
};

// Looks the command up in the environment passed in, and throws when nothing is found, which main
// reports with status 1.
std::filesystem::path resolveCommand(const std::string& command, const ACP::ShellEnvironment::Environment& environment)
{
    if (auto found = ACP::ShellEnvironment::which(command, environment))
        return *found;
    throw std::runtime_error("command not found: " + command);
}

// Carries one run from launch to stop. The options are taken by value because the coroutine goes
// on after the call that created it has returned, and a reference to a temporary would dangle. The
// status is a reference to main's variable, which lives until the context has finished.
asio::awaitable<void> probe(asio::any_io_executor executor, Options options, int& status)
{
    // The agent is given only a weak pointer, so this local is what keeps the delegate alive
    // through the turn.
    auto delegate = std::make_shared<ProbeDelegate>(options);
    const auto environment = ACP::ShellEnvironment::Host::current().processEnvironment;
    const std::filesystem::path executable = resolveCommand(options.command.front(), environment);
    // The first word was resolved to the executable above, so just the rest are arguments:
    // "python3 agent.py" leaves one, agent.py.
    std::vector<std::string> arguments(options.command.begin() + 1, options.command.end());
    const ACP::ImplementationInfo identity = Ambrel::Agents::clientIdentity("Ambrel probe");
    std::map<std::string, std::string> childEnvironment(environment.begin(), environment.end());
    std::optional<std::filesystem::path> folder = options.cwd;
    std::weak_ptr<ACP::ACPAgentDelegate> weakDelegate = delegate;
    auto agent = co_await ACP::ACPAgent::launch(executor, executable, std::move(arguments), std::move(childEnvironment),
        std::move(folder), identity, std::move(weakDelegate));
    // A coroutine cannot await inside a catch handler. The exception is therefore kept here, the
    // agent is stopped outside the handler, and the failure is thrown again afterwards, so a
    // failed turn stops the agent too.
    std::exception_ptr failure;
    try {
        const std::string cwd = options.cwd.string();
        if (options.loadId) {
            co_await agent->loadSession(*options.loadId, cwd, {});
            // Set once loading has finished, so updates that arrive while the session loads are
            // counted but cannot set off a cancellation.
            delegate->sessionId = *options.loadId;
        } else if (options.resumeId) {
            co_await agent->resumeSession(*options.resumeId, cwd, {});
            delegate->sessionId = *options.resumeId;
        } else {
            const ACP::NewSessionResponse session = co_await agent->newSession(cwd, {});
            delegate->sessionId = session.sessionId;
        }
        std::vector<ACP::ContentBlock> prompt{ACP::ContentBlock::text(options.prompt)};
        // Completes with the reason when the turn ends. Updates and permission requests are
        // handled by the delegate while this waits, with the session identifier already in place.
        const ACP::StopReason reason = co_await agent->prompt(delegate->sessionId, std::move(prompt));
        printLine({{"stopReason", ACP::rawValue(reason)}});
        // The one place that reports success; an exception before it leaves the status at the 1
        // that main has set.
        status = 0;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await agent->stop();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

int main(int argc, char** argv)
{
    // Looked for before parsing, so help works without a prompt or command. The search ends at the
    // double dash, so a --help meant for the agent is not taken for the probe's own.
    for (int index = 1; index < argc && std::string(argv[index]) != "--"; ++index) {
        if (std::string(argv[index]) == "--help") {
            std::cout << usage;
            return 0;
        }
    }
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "acp-probe: " << error.what() << "\n\n" << usage;
        return 2;
    }
    // Starts as failure, so a run that ends before the turn is complete needs no extra step to
    // report it.
    int status = 1;
    asio::io_context context;
    // The exception of the coroutine arrives here as a pointer and has to be thrown again to get
    // at its text. Nothing is passed on: the message goes to the error stream and the status
    // already says 1.
    asio::co_spawn(context, probe(context.get_executor(), std::move(options), status), [](std::exception_ptr failure) {
        if (!failure)
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::cerr << "acp-probe: " << error.what() << std::endl;
        }
    });
    // Runs the coroutine and the handlers on this thread and returns when the context has no work
    // left. Only then is the status read, which is why it can be a plain local variable.
    context.run();
    return status;
}
