// Reads arbitrary JSON as each request parameter and result record, the way a host reads a
// request's "params"; whatever reads must write, and what it writes must read again.
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RequestParams.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "Foundation/JSONCoding.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace AmbrelProtocol;
using namespace Foundation;

// Record cannot be deduced from the argument, so each call names it. A refusal to read or to write
// ends this one check quietly; after a successful write, both a refusal to read again and an
// unequal record abort.
template <typename Record>
void readAndRewrite(const JSONValue& params)
{
    Record record;
    try {
        record = readParams<Record>(params);
    } catch (const RPCErrorInfo&) {
        return;
    }
    // Declared outside the try so that the second reading has its own handler: the same
    // RPCErrorInfo that is a valid refusal of the input is a failure when it concerns the record's
    // own output.
    JSONValue written;
    try {
        written = wire(record);
    } catch (const EncodeError&) {
        return;
    }
    try {
        if (!(readParams<Record>(written) == record))
            std::abort();
    } catch (const RPCErrorInfo&) {
        std::abort();
    }
}

// The pure rules that the records feed must refuse or answer, never fail otherwise.
void applyRules(const JSONValue& params)
{
    try {
        const auto start = readParams<ScreenStartParams>(params);
        // The screen size is fixed, so the input steers the result through maxSize alone. The size
        // and the frame rate worked out here then feed the bit rate, which chains the three rules
        // as one call. Their results are dropped; what counts is that nothing but RPCErrorInfo is
        // thrown.
        const auto video = screenVideoSize(1512, 982, start.maxSize);
        screenBitRate(start.bitrateKbps, start.quality, video, screenFrameRate(start.maxFps));
    } catch (const RPCErrorInfo&) {
    }
    // A separate try, so that parameters refused as a screen start are still tried as a prompt.
    try {
        const auto prompt = readParams<PromptInput>(params);
        prompt.isEmpty();
        promptContentBlocks(prompt);
    } catch (const RPCErrorInfo&) {
    }
}

// Reading by method must refuse as invalid or give what the record writes, for every method.
void readByMethod(const JSONValue& params)
{
    // Walks the protocol's own list, so a method added there is tried without a change here.
    for (const RPCMethod method : allRPCMethods) {
        try {
            decodedParams(RPCRequest{"r", method, params});
        } catch (const RPCErrorInfo& error) {
            // A refusal with another code would blame something other than the parameters, which
            // are all that varies here besides the method.
            if (error.code != RPCErrorInfo::Code::Invalid)
                std::abort();
        } catch (const EncodeError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    JSONValue params;
    try {
        params = JSONValue::fromDocument(parseJSONText(std::string_view(reinterpret_cast<const char*>(data), size)));
    } catch (const DecodeError&) {
        return 0;
    }
    // JSON has no way to write an infinite number or NaN, and NaN never equals itself, so a
    // document refused here could not pass the round trips below.
    try {
        requireFiniteNumbers(params.document());
    } catch (const EncodeError&) {
        return 0;
    }
    // The same document is tried as every record in turn. A refusal returns from its own call
    // alone, so one input can exercise several records that share member names.
    readAndRewrite<Empty>(params);
    readAndRewrite<SessionRef>(params);
    readAndRewrite<SessionsListParams>(params);
    readAndRewrite<SessionsListResult>(params);
    readAndRewrite<SessionCreateParams>(params);
    readAndRewrite<SessionSyncParams>(params);
    readAndRewrite<SessionSyncResult>(params);
    readAndRewrite<SessionPromptParams>(params);
    readAndRewrite<SessionOptionParams>(params);
    readAndRewrite<SessionConfigParams>(params);
    readAndRewrite<SessionRewindParams>(params);
    readAndRewrite<SessionRewindResult>(params);
    readAndRewrite<SessionGroupParams>(params);
    readAndRewrite<GroupCreateParams>(params);
    readAndRewrite<DecisionRespondParams>(params);
    readAndRewrite<TurnDiffParams>(params);
    readAndRewrite<TurnDiffResult>(params);
    readAndRewrite<SessionCommandsResult>(params);
    readAndRewrite<CompanionsParams>(params);
    readAndRewrite<PromptInput>(params);
    readAndRewrite<FilesListParams>(params);
    readAndRewrite<FilesListResult>(params);
    readAndRewrite<FilesSearchParams>(params);
    readAndRewrite<FilesReadParams>(params);
    readAndRewrite<PreviewStartParams>(params);
    readAndRewrite<PreviewInfo>(params);
    readAndRewrite<PreviewLogsResult>(params);
    readAndRewrite<PortsListResult>(params);
    readAndRewrite<TunnelOpenParams>(params);
    readAndRewrite<TunnelRef>(params);
    readAndRewrite<CronListResult>(params);
    readAndRewrite<CronDeleteParams>(params);
    readAndRewrite<MemoryFilesListParams>(params);
    readAndRewrite<MemoryFilesListResult>(params);
    readAndRewrite<MemoryFileWriteParams>(params);
    readAndRewrite<ScreenListParams>(params);
    readAndRewrite<ScreenListResult>(params);
    readAndRewrite<ScreenStartParams>(params);
    readAndRewrite<ScreenStartResult>(params);
    readAndRewrite<ScreenStreamRef>(params);
    readAndRewrite<ScreenFocusParams>(params);
    readAndRewrite<ScreenInputParams>(params);
    readAndRewrite<ScreenSnapshotParams>(params);
    readAndRewrite<ScreenSnapshotResult>(params);
    applyRules(params);
    readByMethod(params);
    return 0;
}
