/*
 * Translates between remote method values and their wire names through a single constant table.
 * Both directions of the conversion, the list of all methods and the generic table lookup read
 * that table, so they cannot disagree about a name. A method added to the enum needs a row here
 * before it can travel.
 */
#include "AmbrelProtocol/RPCMethod.hpp"

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
// The rows follow the enum's declaration order, because allRPCMethods is copied from them and
// promises that order. The count 41 is also written in methodsInOrder and in the header's array,
// so a new method raises it in each place.
constexpr WireTable<RPCMethod, 41> methodWire{{
    {RPCMethod::ProxyRequest, "proxy.request"},
    {RPCMethod::ProxyDetach, "proxy.detach"},
    {RPCMethod::HostInfo, "host.info"},
    {RPCMethod::SessionsList, "sessions.list"},
    {RPCMethod::SessionCreate, "session.create"},
    {RPCMethod::SessionSync, "session.sync"},
    {RPCMethod::SessionPrompt, "session.prompt"},
    {RPCMethod::SessionCancel, "session.cancel"},
    {RPCMethod::SessionSetMode, "session.setMode"},
    {RPCMethod::SessionSetModel, "session.setModel"},
    {RPCMethod::SessionSetConfig, "session.setConfig"},
    {RPCMethod::SessionRewind, "session.rewind"},
    {RPCMethod::SessionSetGroup, "session.setGroup"},
    {RPCMethod::GroupCreate, "group.create"},
    {RPCMethod::SessionArchive, "session.archive"},
    {RPCMethod::DecisionRespond, "decision.respond"},
    {RPCMethod::TurnDiff, "turn.diff"},
    {RPCMethod::FilesList, "files.list"},
    {RPCMethod::FilesRead, "files.read"},
    {RPCMethod::FilesSearch, "files.search"},
    {RPCMethod::ProjectSync, "project.sync"},
    {RPCMethod::PreviewStart, "preview.start"},
    {RPCMethod::PreviewStop, "preview.stop"},
    {RPCMethod::PreviewLogs, "preview.logs"},
    {RPCMethod::SessionCommands, "session.commands"},
    {RPCMethod::PortsList, "ports.list"},
    {RPCMethod::TunnelOpen, "tunnel.open"},
    {RPCMethod::TunnelClose, "tunnel.close"},
    {RPCMethod::ScreenList, "screen.list"},
    {RPCMethod::ScreenStart, "screen.start"},
    {RPCMethod::ScreenStop, "screen.stop"},
    {RPCMethod::ScreenFocus, "screen.focus"},
    {RPCMethod::ScreenInput, "screen.input"},
    {RPCMethod::ScreenSnapshot, "screen.snapshot"},
    {RPCMethod::CronList, "cron.list"},
    {RPCMethod::CronSave, "cron.save"},
    {RPCMethod::CronDelete, "cron.delete"},
    {RPCMethod::MemoryFilesList, "memoryFiles.list"},
    {RPCMethod::MemoryFileWrite, "memoryFile.write"},
    {RPCMethod::UsageGet, "usage.get"},
    {RPCMethod::ClientCompanions, "client.companions"},
}};

constexpr std::array<RPCMethod, 41> methodsInOrder()
{
    std::array<RPCMethod, 41> methods{};
    for (std::size_t index = 0; index < methods.size(); ++index)
        methods[index] = methodWire[index].first;
    return methods;
}
} // namespace

// Its initialiser is constexpr, so the array is filled before any dynamic initialiser elsewhere
// can read it.
const std::array<RPCMethod, 41> allRPCMethods = methodsInOrder();

std::string toWire(RPCMethod method)
{
    // Two arguments select the Foundation overload brought in by the using declaration, so this is
    // not a recursive call.
    return toWire(methodWire, method);
}

std::optional<RPCMethod> rpcMethodFromWire(std::string_view text)
{
    return fromWireIfKnown(methodWire, text);
}

// The unnamed parameter only selects the overload by its type; its value is not read.
Foundation::WireTableView<RPCMethod> wireTable(RPCMethod)
{
    return methodWire;
}

} // namespace AmbrelProtocol
