#pragma once

#include "AmbrelProtocol/RPCMethod.hpp"
#include "Foundation/JSONValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <variant>

namespace Ambrel::UI {

// The state and rules of the "Advanced" page of a Client working through a Proxy: one raw
// request of a fixed list, its parameters typed as JSON, its reply shown as JSON.
struct RemoteToolsModel {
    using Method = AmbrelProtocol::RPCMethod;
    static constexpr std::array<Method, 13> methods{Method::PortsList, Method::PreviewStart, Method::PreviewStop,
        Method::PreviewLogs, Method::CronList, Method::CronSave, Method::CronDelete, Method::MemoryFilesList,
        Method::MemoryFileWrite, Method::SessionCommands, Method::SessionRewind, Method::GroupCreate,
        Method::SessionSetGroup};

    struct Request {
        Method method = Method::PortsList;
        Foundation::JSONValue params;
        bool operator==(const Request&) const = default;
    };

    Method method = Method::PortsList;
    std::string params = "{}";
    std::string result;
    bool busy = false;

    bool operator==(const RemoteToolsModel&) const = default;

    // The request to send, none while one is under way or when the parameters are not JSON
    // (a sentence saying so then replaces the result and nothing is sent).
    std::optional<Request> run();
    // What the page says of parameters the parser refused: in words, with the place the
    // parser's text names, never the library's own text.
    static std::string invalidParamsSentence(const std::string& params, const std::string& parserText);
    // The reply's result, no result being null, as compact JSON with sorted keys.
    void finish(const std::optional<Foundation::JSONValue>& reply);
    void fail(std::string message);

    std::string buttonTitle() const { return busy ? "Running…" : "Run on Proxy"; }
    bool editable() const { return !busy; }
};

} // namespace Ambrel::UI
