/*
 * Compares the desktop named in a screen request with the one the device is bound to. The method
 * selects the record type, the parameters are decoded as that record, and only its desktop is kept
 * for the comparison.
 */
#include "AmbrelProtocol/ScreenRoute.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

namespace AmbrelProtocol::ScreenRoute {

namespace {

template <typename Params>
std::optional<std::string> requestedDesktop(const RPCRequest& request)
{
    // Decodes the whole record, so any unreadable field throws here, before the desktops are
    // compared.
    return wireDecode<Params>(request.params).desktopID;
}

// Absent for "screen.list", which names no desktop; the outer optional is the request's own.
std::optional<std::optional<std::string>> desktopNamedBy(const RPCRequest& request)
{
    switch (request.method) {
    case RPCMethod::ScreenList:
        return std::nullopt;
    case RPCMethod::ScreenStart:
        return requestedDesktop<ScreenStartParams>(request);
    case RPCMethod::ScreenStop:
        return requestedDesktop<ScreenStreamRef>(request);
    case RPCMethod::ScreenFocus:
        return requestedDesktop<ScreenFocusParams>(request);
    case RPCMethod::ScreenInput:
        return requestedDesktop<ScreenInputParams>(request);
    case RPCMethod::ScreenSnapshot:
        return requestedDesktop<ScreenSnapshotParams>(request);
    default: // Every other method is outside the screen family.
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Not a desktop request.");
    }
}

} // namespace

void validate(const RPCRequest& request, const std::optional<std::string>& desktopID)
{
    const auto named = desktopNamedBy(request);
    // The outer optional is empty only for "screen.list". The inner comparison treats two absent
    // desktops as equal, while an absent one against a named one is refused.
    if (!named || *named == desktopID)
        return;
    throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Desktop binding changed. Refresh the screen list.");
}

} // namespace AmbrelProtocol::ScreenRoute
