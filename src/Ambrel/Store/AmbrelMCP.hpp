#pragma once

#include "Ambrel/Store/ToolMessages.hpp"
#include "Foundation/JSONValue.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Store {

// The stdio MCP server that an agent starts as "ambrel --ambrel-mcp". It answers the
// handshake and the tool list itself and forwards each tool call to the running application
// over its unix socket, one connection per call. It keeps no state between messages.
class AmbrelMCP {
public:
    // What the bridge reads from its environment once, at start.
    struct Environment {
        // AMBREL_SESSION_ID; empty when unset.
        std::string sessionId;
        // AMBREL_SESSION_TOKEN, sent with every call; when unset, the token taken from the file
        // that AMBREL_SESSION_TOKEN_FILE names (see takeTokenFile); absent without either.
        std::optional<std::string> sessionToken;
        // AMBREL_SOCKET; when unset, "mcp.sock" in the application's data root.
        std::filesystem::path socketPath;
        // AMBREL_VM_TOOLS_ONLY is exactly "1": list only the execution tools.
        bool vmToolsOnly = false;

        // Reads the variables; takes (and so deletes) a named token file.
        static Environment fromProcess();
    };

    // Writes `token` for one bridge to take at its start, into a new file of mode 0600 with an
    // unguessable name in `directory`, and returns its path. A launch whose configuration is
    // readable by every local account names this file instead of carrying the token. Throws
    // std::system_error when the file cannot be written.
    static std::filesystem::path writeTokenFile(const std::filesystem::path& directory, std::string_view token);

    // The token in `file`, which is then deleted so that it is read once. Absent, and the file
    // left alone, when it is missing, a link, not a regular file, not this user's own, readable
    // by others or empty.
    static std::optional<std::string> takeTokenFile(const std::filesystem::path& file);

    // Carries one tool call to the application and returns its answer; never throws.
    using Forwarder = std::function<ToolResponse(const ToolRequest&)>;

    // Forwards over the environment's socket path.
    explicit AmbrelMCP(Environment environment);
    AmbrelMCP(Environment environment, Forwarder forwarder);

    // The reply to one input line, without its line end, or nothing: lines that are not JSON,
    // messages that are not objects and notifications (no "id", or a null one) get no reply.
    // A reply carries the request's "id" exactly as it came. A tool call blocks until the
    // forwarder returns.
    std::optional<std::string> reply(std::string_view line) const;

    // Answers the messages read from `input` on `output`, one line each, in order, until the
    // end of input. Returns the process's exit status: 0 at the end of input, 1 when the
    // output can no longer be written or an input line exceeds 64 MiB.
    int serve(int input, int output) const;

    // Serves standard input and output with the process's environment.
    static int run();

    // One call over the socket: connect, write the request line, read the answer line. Every
    // failure comes back as a ToolResponse with `isError` true and the failure's sentence.
    static ToolResponse forward(const ToolRequest& request, const std::filesystem::path& socketPath);

    // The descriptors of the bridge's own tools, "ask_user" and "send_file". Built once.
    static const Foundation::JSONValue& baseTools();

private:
    Environment environment_;
    Forwarder forwarder_;
};

} // namespace Ambrel::Store
