/*
 * Numbers the parts of ModelState and keeps sets of them in a fixed bitset, one bit for each
 * number. `index` turns an enumerator into its position and `forEach` casts positions back, so the
 * two must stay inverse. MirrorMailbox finds its slots through the same `index` and sizes its
 * arrays by `capacity`, so a put and a drain agree on where a field's change lies.
 */
#pragma once

#include <bitset>
#include <cstddef>
#include <initializer_list>

namespace Ambrel::UI {

// One member of ModelState. A member added to the state adds its enumerator here.
enum class ModelField {
    // No enumerator has a value of its own, so they count up from 0 here and must stay below
    // ModelFields::capacity. Their order is also the order in which MirrorMailbox::drain applies
    // the changes it took.
    Auth,
    LoadingInitialData,
    Connection,
    Pairings,
    Devices,
    PairingQR,
    PairingQRExpiresAt,
    PairingConnectionCode,
    PhoneWatches,
    Summaries,
    ScreenPermission,
    AccessibilityPermission,
    Usage,
    LastError,
    SwitchingClientMode,
    LocalSessionGateways,
    RemoteHost,
    LocalProviderInfo,
    LoadingPendingAgentSettings,
    PendingAgentSettingsErrors,
    PreparingRemoteTask,
    RemoteTaskStatus,
    RemoteTaskErrors,
    RemoteSyncNotices,
    FailedAutoPulls,
    PendingRemoteMessages,
    ReturnedNewSessionMessages,
    PendingPreviewApprovals,
    PendingPairingRequests,
    PairedDevices,
    ActivePairings,
    Host,
    Agents,
    Sync,
    Mode,
    LocalDeviceId,
    UpstreamProxyPairing,
    RemoteSyncBusy,
    ProxyEnvironmentBusy,
    ProxyEnvironmentStatus,
    TartInstalled,
    TartVMs,
    Xcodes,
    SelectedVM,
    SelectedXcode,
    RemoteDisplayStatus,
    WebPorts,
    WebSites,
    WebMappings,
    WebSiteForwards,
    WebOpeningSite,
    WebLoading,
    WebOpening,
    WebError,
    PairingOfferError,
};

// A set of ModelFields.
class ModelFields {
public:
    // Room for every member the state will have, with space to spare.
    static constexpr std::size_t capacity = 128;

    ModelFields() = default;
    ModelFields(std::initializer_list<ModelField> fields)
    {
        for (ModelField field : fields)
            insert(field);
    }

    // Inserting a field twice leaves one bit set. A position of `capacity` or more makes
    // std::bitset throw std::out_of_range.
    void insert(ModelField field) { bits_.set(index(field)); }
    bool contains(ModelField field) const { return bits_.test(index(field)); }
    bool empty() const { return bits_.none(); }
    std::size_t size() const { return bits_.count(); }
    bool intersects(const ModelFields& other) const { return (bits_ & other.bits_).any(); }
    ModelFields& operator|=(const ModelFields& other)
    {
        bits_ |= other.bits_;
        return *this;
    }
    // `left` is a copy, so neither operand changes.
    friend ModelFields operator|(ModelFields left, const ModelFields& right) { return left |= right; }
    bool operator==(const ModelFields&) const = default;

    // Calls `visit` with each field of the set, in enumeration order.
    template <typename Visit>
    void forEach(Visit&& visit) const
    {
        for (std::size_t at = 0; at < capacity; ++at)
            if (bits_.test(at))
                visit(static_cast<ModelField>(at));
    }

    static constexpr std::size_t index(ModelField field) { return static_cast<std::size_t>(field); }

private:
    std::bitset<capacity> bits_;
};

} // namespace Ambrel::UI
