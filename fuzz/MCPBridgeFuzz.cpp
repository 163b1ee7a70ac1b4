// Feeds arbitrary lines to the MCP bridge as an agent's messages. The bridge may stay silent;
// when it answers, the answer must be one line of JSON-RPC carrying the request's id as it
// came, with a result or an error.
#include "Ambrel/Store/AmbrelMCP.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Answers with the call's arguments as content when they are a list, so that content of any
// shape reaches the agent's reply too.
Ambrel::Store::ToolResponse fakeApplication(const Ambrel::Store::ToolRequest& request)
{
    if (request.arguments.kind() == Foundation::JSONValue::Kind::Array)
        return {"", false, request.arguments};
    return {request.tool, true, std::nullopt};
}

void requireSoundReply(std::string_view line, const std::string& reply)
{
    if (reply.find('\n') != std::string::npos)
        std::abort();
    const auto request = nlohmann::json::parse(line, nullptr, false);
    const auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (!request.is_object() || !answer.is_object() || answer.value("jsonrpc", "") != "2.0")
        std::abort();
    if (!request.contains("id") || request.at("id").is_null() || answer.at("id") != request.at("id"))
        std::abort();
    if (answer.contains("result") == answer.contains("error"))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Ambrel::Store::AmbrelMCP standard({"session", "token", "/nonexistent/mcp.sock", false},
                                                   fakeApplication);
    static const Ambrel::Store::AmbrelMCP executionOnly({"session", std::nullopt, "/nonexistent/mcp.sock", true},
                                                        fakeApplication);
    const Ambrel::Store::AmbrelMCP& bridge = size % 2 == 0 ? standard : executionOnly;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::string_view line = input.substr(0, input.find('\n'));
        input.remove_prefix(std::min(input.size(), line.size() + 1));
        if (const auto reply = bridge.reply(line))
            requireSoundReply(line, *reply);
    }
    return 0;
}
