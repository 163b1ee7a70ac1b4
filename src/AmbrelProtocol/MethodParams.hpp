/*
 * Binds each RPC method at compile time to the type its parameters are read as. A specialisation
 * of MethodParams names the type, ParamsRecord gives it a short form, and decodeParams() uses it
 * to read a request's JSON. Code that knows its method calls decodeParams() directly and gets a
 * typed record; code that holds only a whole request calls decodedParams(), which makes the same
 * choice at run time. Several methods share one record, so a change to a record can reach more
 * than one method.
 */
#pragma once

#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RequestParams.hpp"
#include "AmbrelProtocol/ScheduledTask.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "Foundation/JSONValue.hpp"

#include <type_traits>

// The record each method reads from a request's "params". Methods that carry none read Empty;
// "host.info" reads its one key itself, so its parameters stay a JSONValue.
namespace AmbrelProtocol {

// Declared but not defined, so that using a method without a specialisation is a compile error
// instead of a silent default. A new method needs its line below before any code instantiates
// decodeParams() for it, decodedParams() included.
template <RPCMethod method>
struct MethodParams;

// Spares callers the "typename" and the nested name; it resolves only for methods specialised
// below.
template <RPCMethod method>
using ParamsRecord = typename MethodParams<method>::Type;

template <> struct MethodParams<RPCMethod::ProxyRequest> { using Type = ProxyRequestParams; };
template <> struct MethodParams<RPCMethod::ProxyDetach> { using Type = ProxyDetachParams; };
// With JSONValue as the type, decodeParams() hands the parameters back unread, so a wrong kind of
// value under the key is not reported here but is left to the method's handler.
template <> struct MethodParams<RPCMethod::HostInfo> { using Type = Foundation::JSONValue; };
template <> struct MethodParams<RPCMethod::SessionsList> { using Type = SessionsListParams; };
template <> struct MethodParams<RPCMethod::SessionCreate> { using Type = SessionCreateParams; };
template <> struct MethodParams<RPCMethod::SessionSync> { using Type = SessionSyncParams; };
template <> struct MethodParams<RPCMethod::SessionPrompt> { using Type = SessionPromptParams; };
// SessionCancel, SessionArchive and SessionCommands share SessionRef; a key made required for one
// of them becomes required for all three.
template <> struct MethodParams<RPCMethod::SessionCancel> { using Type = SessionRef; };
// The mode and the model travel in the same record, so the record's type does not tell which is
// being set; the method does.
template <> struct MethodParams<RPCMethod::SessionSetMode> { using Type = SessionOptionParams; };
template <> struct MethodParams<RPCMethod::SessionSetModel> { using Type = SessionOptionParams; };
template <> struct MethodParams<RPCMethod::SessionSetConfig> { using Type = SessionConfigParams; };
template <> struct MethodParams<RPCMethod::SessionRewind> { using Type = SessionRewindParams; };
template <> struct MethodParams<RPCMethod::SessionSetGroup> { using Type = SessionGroupParams; };
template <> struct MethodParams<RPCMethod::GroupCreate> { using Type = GroupCreateParams; };
template <> struct MethodParams<RPCMethod::SessionArchive> { using Type = SessionRef; };
template <> struct MethodParams<RPCMethod::DecisionRespond> { using Type = DecisionRespondParams; };
template <> struct MethodParams<RPCMethod::TurnDiff> { using Type = TurnDiffParams; };
template <> struct MethodParams<RPCMethod::FilesList> { using Type = FilesListParams; };
template <> struct MethodParams<RPCMethod::FilesRead> { using Type = FilesReadParams; };
template <> struct MethodParams<RPCMethod::FilesSearch> { using Type = FilesSearchParams; };
// One record serves every project operation; its "operation" field selects among them, so this
// single method covers listing, reading, writing and the Git steps.
template <> struct MethodParams<RPCMethod::ProjectSync> { using Type = ProjectSyncRequest; };
template <> struct MethodParams<RPCMethod::PreviewStart> { using Type = PreviewStartParams; };
// Stopping a preview and reading its logs take the same parameters as starting it, so a key that
// only starting needs must stay optional in the record.
template <> struct MethodParams<RPCMethod::PreviewStop> { using Type = PreviewStartParams; };
template <> struct MethodParams<RPCMethod::PreviewLogs> { using Type = PreviewStartParams; };
template <> struct MethodParams<RPCMethod::SessionCommands> { using Type = SessionRef; };
// PortsList, CronList and UsageGet read Empty, so they still pass through readParams() like the
// methods with real records, unlike HostInfo.
template <> struct MethodParams<RPCMethod::PortsList> { using Type = Empty; };
template <> struct MethodParams<RPCMethod::TunnelOpen> { using Type = TunnelOpenParams; };
template <> struct MethodParams<RPCMethod::TunnelClose> { using Type = TunnelRef; };
template <> struct MethodParams<RPCMethod::ScreenList> { using Type = ScreenListParams; };
template <> struct MethodParams<RPCMethod::ScreenStart> { using Type = ScreenStartParams; };
template <> struct MethodParams<RPCMethod::ScreenStop> { using Type = ScreenStreamRef; };
template <> struct MethodParams<RPCMethod::ScreenFocus> { using Type = ScreenFocusParams; };
template <> struct MethodParams<RPCMethod::ScreenInput> { using Type = ScreenInputParams; };
template <> struct MethodParams<RPCMethod::ScreenSnapshot> { using Type = ScreenSnapshotParams; };
template <> struct MethodParams<RPCMethod::CronList> { using Type = Empty; };
// The task itself is the parameter record, with no wrapping key around it, so the fields of
// ScheduledTask are the keys of "params".
template <> struct MethodParams<RPCMethod::CronSave> { using Type = ScheduledTask; };
template <> struct MethodParams<RPCMethod::CronDelete> { using Type = CronDeleteParams; };
template <> struct MethodParams<RPCMethod::MemoryFilesList> { using Type = MemoryFilesListParams; };
template <> struct MethodParams<RPCMethod::MemoryFileWrite> { using Type = MemoryFileWriteParams; };
template <> struct MethodParams<RPCMethod::UsageGet> { using Type = Empty; };
template <> struct MethodParams<RPCMethod::ClientCompanions> { using Type = CompanionsParams; };

// The method's parameter record, whole: a missing required key or a value of the wrong kind
// throws RPCErrorInfo (invalid, "Invalid parameters: " and the reading error's text).
template <RPCMethod method>
ParamsRecord<method> decodeParams(const Foundation::JSONValue& params)
{
    // The branch not taken is discarded at compile time, so readParams() is not instantiated for
    // JSONValue. The raw value is returned as a copy that does not depend on the request's
    // lifetime.
    if constexpr (std::is_same_v<ParamsRecord<method>, Foundation::JSONValue>)
        return params;
    else
        return readParams<ParamsRecord<method>>(params);
}

// The request's parameters read as its method's record and written back, so that what a host
// understood of them can be seen. Throws as decodeParams, and EncodeError for a record that
// cannot be written.
Foundation::JSONValue decodedParams(const RPCRequest& request);

} // namespace AmbrelProtocol
