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
        // AMBREL_SESSION_TOKEN, sent with every call; absent when unset.
        std::optional<std::string> sessionToken;
        // AMBREL_SOCKET; when unset, "mcp.sock" in the application's data root.
        std::filesystem::path socketPath;
        // AMBREL_VM_TOOLS_ONLY is exactly "1": list only the execution tools.
        bool vmToolsOnly = false;

        static Environment fromProcess();
    };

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
