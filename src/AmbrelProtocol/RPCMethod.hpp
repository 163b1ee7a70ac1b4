#pragma once

#include "Foundation/WireTable.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// The methods a device may call on a host, coded as their wire names.
enum class RPCMethod {
    ProxyRequest,
    ProxyDetach,
    HostInfo,
    SessionsList,
    SessionCreate,
    SessionSync,
    SessionPrompt,
    SessionCancel,
    SessionSetMode,
    SessionSetModel,
    SessionSetConfig,
    SessionRewind,
    SessionSetGroup,
    GroupCreate,
    SessionArchive,
    DecisionRespond,
    TurnDiff,
    FilesList,
    FilesRead,
    FilesSearch,
    ProjectSync,
    PreviewStart,
    PreviewStop,
    PreviewLogs,
    SessionCommands,
    PortsList,
    TunnelOpen,
    TunnelClose,
    ScreenList,
    ScreenStart,
    ScreenStop,
    ScreenFocus,
    ScreenInput,
    ScreenSnapshot,
    CronList,
    CronSave,
    CronDelete,
    MemoryFilesList,
    MemoryFileWrite,
    UsageGet,
    ClientCompanions,
};

// Every method, in declaration order.
extern const std::array<RPCMethod, 41> allRPCMethods;

std::string toWire(RPCMethod method);
// Exact, case-sensitive match of a wire name; absent for any other text.
std::optional<RPCMethod> rpcMethodFromWire(std::string_view text);

Foundation::WireTableView<RPCMethod> wireTable(RPCMethod);

} // namespace AmbrelProtocol
