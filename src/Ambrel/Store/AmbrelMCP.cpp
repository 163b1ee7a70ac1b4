/*
 * Bridges an agent's line-based JSON-RPC on standard input and output to the application's unix
 * socket. The environment is read once, then a loop splits the input into lines, turns each into
 * at most one reply and writes it before taking the next. The handshake, the tool list and pings
 * are answered here; a tool call goes through the forwarder, which by default opens a connection
 * for that call alone. Failures on the socket become tool results marked as errors, so the agent
 * gets an answer and the loop goes on.
 */
#include "Ambrel/Store/AmbrelMCP.hpp"

#include "ACP/JSONRPCError.hpp"
#include "ACP/LineSplitter.hpp"
#include "Ambrel/Execution/ExecutionToolCatalog.hpp"
#include "Ambrel/Support/CurrentMacRole.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/CodingError.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONText.hpp"
#include "Foundation/SecureRandom.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/UniqueFd.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace Ambrel::Store {

namespace {

using Foundation::JSONValue;
using nlohmann::json;

// The three sentences tell how far a call came: the application was not reached, the request was
// not sent, or no usable answer came back.
constexpr std::string_view notRunning = "Ambrel app is not running; cannot reach the user.";
constexpr std::string_view failedToContact = "Failed to contact Ambrel.";
constexpr std::string_view closedConnection = "Ambrel closed the connection.";
// Used only when the client's "initialize" names no version as a string.
constexpr std::string_view defaultProtocolVersion = "2024-11-05";
constexpr std::string_view instructions =
    "Ambrel provides questions, attachments and built-in iOS development/testing. Use ios_* tools on the current "
    "session execution Mac. Proxy sessions never fall back to Client. Setup, simulator and test operations return "
    "actual results; poll jobs and inspect reports before claiming success.";
constexpr std::size_t readChunkBytes = 65536;
constexpr std::size_t tokenFileNameBytes = 16;
// Far above any token a session makes; a larger file is not one of ours.
constexpr std::size_t maxTokenBytes = 4096;

// The absent content makes callResult wrap the sentence as a single text item.
ToolResponse failure(std::string_view text)
{
    return {std::string(text), true, std::nullopt};
}

std::optional<std::string> environmentValue(const char* name)
{
    // A variable that is set but empty gives an empty string, not an absent value, so callers can
    // tell it from an unset one. The text is copied because later changes to the environment may
    // overwrite what getenv points to.
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

// The member of an object; null for a missing member or a value that is not an object.
const json* member(const json& value, const char* key)
{
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// Missing and wrongly typed members both read as an empty string, and so does a null `value`. This
// lets reply pass absent "params" without a check; a request without a usable method then falls
// through to the method-not-found error.
std::string stringMember(const json* value, const char* key)
{
    const json* found = value ? member(*value, key) : nullptr;
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<json> parsedMessage(std::string_view line)
{
    try {
        return Foundation::parseJSONText(line);
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // The agent gets no reply to a line that is not JSON.
    }
}

// The client's version is taken as it came, so clients of any version stay served.
json initializeResult(const json* params)
{
    const json* version = params ? member(*params, "protocolVersion") : nullptr;
    return {
        {"protocolVersion", version && version->is_string() ? *version : json(defaultProtocolVersion)},
        {"capabilities", {{"tools", json::object()}}},
        {"serverInfo", {{"name", "ambrel"}, {"version", "1.0"}}},
        {"instructions", instructions},
    };
}

JSONValue standardTools()
{
    // Copies the list, since baseTools hands out a shared constant that must not grow. The
    // bridge's own tools come first, the iOS tools after them.
    JSONValue::Array tools = *AmbrelMCP::baseTools().arrayValue();
    const JSONValue::Array ios = *Execution::iosToolDescriptors().arrayValue();
    tools.insert(tools.end(), ios.begin(), ios.end());
    return JSONValue(std::move(tools));
}

const JSONValue& toolList(bool vmToolsOnly)
{
    // Built on the first call, whichever list is asked for, and kept for the life of the process,
    // so the returned reference stays valid.
    static const JSONValue standard = standardTools();
    return vmToolsOnly ? Execution::vmToolDescriptors() : standard;
}

json callResult(const ToolResponse& response)
{
    // Content supplied with the response is passed on as it is, and `text` is used only without
    // it. The explicit `json::array` matters because nlohmann/json otherwise chooses between
    // object and array by the shape of the braces. A failed call is still a JSON-RPC result, with
    // "isError" true, rather than an "error" member.
    json content = response.content ? response.content->document()
                                    : json::array({json{{"type", "text"}, {"text", response.text}}});
    return {{"content", std::move(content)}, {"isError", response.isError}};
}

} // namespace

AmbrelMCP::Environment AmbrelMCP::Environment::fromProcess()
{
    Environment environment;
    environment.sessionId = environmentValue("AMBREL_SESSION_ID").value_or("");
    environment.sessionToken = environmentValue("AMBREL_SESSION_TOKEN");
    // The file is consulted only when the token variable is unset; otherwise it is neither read
    // nor deleted. A file that takeTokenFile refuses leaves the token absent.
    if (const auto tokenFile = environmentValue("AMBREL_SESSION_TOKEN_FILE"); tokenFile && !environment.sessionToken)
        environment.sessionToken = takeTokenFile(*tokenFile);
    // Only worked out, not created: the bridge writes nothing to disk.
    if (const auto socket = environmentValue("AMBREL_SOCKET"))
        environment.socketPath = *socket;
    else
        environment.socketPath
            = Support::dataRootFor(Support::currentMacRole(), Platform::AppDirectories::dataHome()) / "mcp.sock";
    // An unset variable compares unequal to "1", and so does any other text such as "true".
    environment.vmToolsOnly = environmentValue("AMBREL_VM_TOOLS_ONLY") == "1";
    return environment;
}

std::filesystem::path AmbrelMCP::writeTokenFile(const std::filesystem::path& directory, std::string_view token)
{
    // The base64url alphabet has no slash, so the random part cannot split the name into further
    // path components.
    const std::filesystem::path file = directory
        / ("mcp-token-" + Foundation::base64URLEncode(Foundation::secureRandomBytes(tokenFileNameBytes)));
    Platform::writeFileAtomically(file, token, 0600);
    return file;
}

std::optional<std::string> AmbrelMCP::takeTokenFile(const std::filesystem::path& file)
{
    // Not following a link and not waiting on a FIFO: only a private file of ours is taken.
    const Platform::UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor)
        return std::nullopt;
    // The checks look at the open descriptor, not the path, so they describe the same file that is
    // read below even if the path is replaced meanwhile. Mode 0600 passes and 0640 is refused.
    // Sizes from 1 to 4096 bytes pass; the test for a positive size comes before the cast, which
    // would turn a negative one into a huge number.
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0 || status.st_size <= 0
        || static_cast<std::uintmax_t>(status.st_size) > maxTokenBytes)
        return std::nullopt;
    std::string token = Platform::readAt(descriptor.get(), 0, maxTokenBytes);
    std::error_code ignored;
    // A file that cannot be deleted still gives its token; the session removes it when it ends.
    std::filesystem::remove(file, ignored);
    if (token.empty())
        return std::nullopt;
    return token;
}

// The forwarder keeps its own copy of the socket path, so it does not depend on the object's
// address after a copy or move. It reads `environment_`, not the moved-from parameter, which works
// because `environment_` is declared first in the class and therefore initialised first.
AmbrelMCP::AmbrelMCP(Environment environment)
    : environment_(std::move(environment))
    , forwarder_([socketPath = environment_.socketPath](const ToolRequest& request) {
        return forward(request, socketPath);
    })
{
}

AmbrelMCP::AmbrelMCP(Environment environment, Forwarder forwarder)
    : environment_(std::move(environment))
    , forwarder_(std::move(forwarder))
{
}

std::optional<std::string> AmbrelMCP::reply(std::string_view line) const
{
    const std::optional<json> message = parsedMessage(line);
    if (!message || !message->is_object())
        return std::nullopt;
    // `id` and `params` point into `message`, which has to stay alive until the envelope is
    // complete.
    const json* id = member(*message, "id");
    if (!id || id->is_null())
        return std::nullopt; // A notification, answered by no one.
    const std::string method = stringMember(&*message, "method");
    const json* params = member(*message, "params");

    // Each branch below adds exactly one of "result" and "error". The id is copied as JSON, so the
    // number 7 comes back as 7 and the string "7" as "7".
    json envelope = {{"jsonrpc", "2.0"}, {"id", *id}};
    if (method == "initialize") {
        envelope["result"] = initializeResult(params);
    } else if (method == "tools/list") {
        envelope["result"] = {{"tools", toolList(environment_.vmToolsOnly).document()}};
    } else if (method == "tools/call") {
        const json* arguments = params ? member(*params, "arguments") : nullptr;
        // A call without "arguments" is sent with an empty object. The session's id and token come
        // from the environment, not from the agent's message.
        const ToolRequest request{environment_.sessionId, stringMember(params, "name"),
            arguments ? JSONValue::fromDocument(*arguments) : JSONValue::object({}), environment_.sessionToken};
        envelope["result"] = callResult(forwarder_(request));
    } else if (method == "ping") {
        envelope["result"] = json::object();
    } else {
        envelope["error"] = Foundation::encodeDocument(ACP::JSONRPCError::methodNotFoundError(method),
                                                       Foundation::DateForm::SecondsSince2001);
    }
    // JSON escapes line breaks inside strings, so the compact text stays on one line, as serve
    // needs for its one line per answer.
    return Foundation::withEscapedSolidus(Foundation::compactJSONText(envelope));
}

int AmbrelMCP::serve(int input, int output) const
{
    // Holds the unfinished line between reads: a message split over two chunks comes out whole
    // once its line feed arrives.
    ACP::LineSplitter splitter;
    std::array<char, readChunkBytes> chunk;
    for (;;) {
        // A read interrupted by a signal is tried again; treating it as the end would stop the
        // bridge while the agent is still there.
        const ssize_t count = ::read(input, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        const bool atEnd = count <= 0;
        std::vector<std::string> lines;
        // If nothing was pending at the end, the added line feed yields at most an empty line,
        // which is not JSON and so gets no reply.
        try {
            // At the end, a last line without its line feed still counts.
            lines = splitter.append(atEnd ? std::string_view("\n") : std::string_view(chunk.data(), count));
        } catch (const ACP::LineTooLongError& error) {
            Support::appLogger().error(std::string("MCP bridge input refused: ") + error.what());
            // Diagnostics go to standard error because standard output carries the protocol, where
            // stray text would be read as a message.
            std::cerr << "ambrel --ambrel-mcp: input refused: " << error.what() << "\n";
            return 1;
        }
        // Lines are answered one after another, so a tool call that waits for the user also holds
        // up the messages behind it. The lines of the last read are answered before the loop ends.
        for (const auto& line : lines) {
            const std::optional<std::string> answer = reply(line);
            // The agent has gone when its end of the output is closed: nothing is left to serve.
            if (answer && !Support::writeLine(*answer, output)) {
                std::cerr << "ambrel --ambrel-mcp: the agent no longer reads the answers\n";
                return 1;
            }
        }
        if (atEnd)
            return 0;
    }
}

int AmbrelMCP::run()
{
    return AmbrelMCP(Environment::fromProcess()).serve(STDIN_FILENO, STDOUT_FILENO);
}

ToolResponse AmbrelMCP::forward(const ToolRequest& request, const std::filesystem::path& socketPath)
{
    sockaddr_un address{};
    try {
        address = Support::unixSocketAddress(socketPath);
    } catch (const std::system_error&) {
        return failure(notRunning); // Too long for an address; cutting it could reach another socket.
    }
    Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return failure(notRunning);
    // A refused connection and a missing socket file both mean that no application is listening,
    // so they share one sentence.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failure(notRunning);
    std::string line;
    try {
        // The descriptor closes itself on each early return from here on, which also ends the
        // connection on the application's side.
        line = toolMessageLine(request);
    } catch (const Foundation::EncodeError&) {
        return failure(failedToContact);
    }
    if (!Support::writeLine(line, socket.get()))
        return failure(failedToContact);
    std::string buffer;
    // The request has been sent by now, so a failure from here on does not show that the call had
    // no effect. `buffer` may hold bytes after the first line; they go with the connection.
    const std::optional<std::string> answer = Support::readLine(socket.get(), buffer);
    if (!answer)
        return failure(closedConnection);
    try {
        return decodeToolResponse(*answer);
    } catch (const Foundation::DecodeError&) {
        return failure(closedConnection);
    }
}

const JSONValue& AmbrelMCP::baseTools()
{
    // The schemas follow JSON Schema: names under "required" must be given, the rest are optional.
    // So "multi_select", an option's "description" and "caption" may be left out. The names here
    // are what the agent sends back in "tools/call", and they are forwarded unchanged.
    static const JSONValue tools = JSONValue::array({
        JSONValue::object({
            {"name", "ask_user"},
            {"description",
             "Ask the user a question and wait for the answer. The user is away from the computer and answers on "
             "their phone, so use this whenever you need a decision you cannot safely make yourself (choosing "
             "between approaches, confirming scope, missing information). Offer 2–4 concrete options; the user may "
             "also write a free-form answer. Returns the user's choice."},
            {"inputSchema",
             JSONValue::object({
                 {"type", "object"},
                 {"required", JSONValue::array({"question", "options"})},
                 {"properties",
                  JSONValue::object({
                      {"question",
                       JSONValue::object({{"type", "string"}, {"description", "The question, one or two sentences."}})},
                      {"options",
                       JSONValue::object({
                           {"type", "array"},
                           {"description", "2–4 options."},
                           {"items",
                            JSONValue::object({
                                {"type", "object"},
                                {"required", JSONValue::array({"label"})},
                                {"properties",
                                 JSONValue::object({
                                     {"label",
                                      JSONValue::object({{"type", "string"}, {"description", "Short option title."}})},
                                     {"description",
                                      JSONValue::object(
                                          {{"type", "string"}, {"description", "What choosing it means."}})},
                                 })},
                            })},
                       })},
                      {"multi_select",
                       JSONValue::object({{"type", "boolean"}, {"description", "Allow choosing several options."}})},
                  })},
             })},
        }),
        JSONValue::object({
            {"name", "send_file"},
            {"description",
             "Send a file (screenshot, image, log, document) to the user's phone. It stays in the conversation so "
             "the user can open, save or share it. Use for results the user should look at, e.g. a screenshot of a "
             "UI change."},
            {"inputSchema",
             JSONValue::object({
                 {"type", "object"},
                 {"required", JSONValue::array({"path"})},
                 {"properties",
                  JSONValue::object({
                      {"path",
                       JSONValue::object(
                           {{"type", "string"}, {"description", "Absolute path, or relative to the working directory."}})},
                      {"caption", JSONValue::object({{"type", "string"}, {"description", "One line describing the file."}})},
                  })},
             })},
        }),
    });
    return tools;
}

} // namespace Ambrel::Store
