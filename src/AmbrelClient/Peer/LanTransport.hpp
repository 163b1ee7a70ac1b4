#pragma once

#include "AmbrelClient/Peer/PeerTransport.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace AmbrelClient {

// The direct LAN links as a transport: one registered link per peer, offered while it is usable.
// The copy of a frame on a link names its sender, as the relay stamps its own. A link that
// refuses a send for any reason but a bad frame is handed to `onFailed`, which closes it.
// Used only on the hub's strand.
class LanTransport final : public PeerTransport {
public:
    using Failed = std::function<void(const std::shared_ptr<LanLink>&)>;

    LanTransport(std::string localDeviceId, Failed onFailed);

    std::shared_ptr<PeerLink> usableLink(const std::string& peerId) override;
    void refused(PeerLink& link, const std::exception_ptr& error) override;

    // The peer's registered link, or none.
    std::shared_ptr<LanLink> find(const std::string& peerId) const;
    // Registers the link for its peer and returns the one it replaces.
    std::shared_ptr<LanLink> replace(std::shared_ptr<LanLink> link);
    // Unregisters the link; false when it is not the one registered for its peer.
    bool remove(const std::shared_ptr<LanLink>& link);
    // Whether the link with that identifier is registered.
    bool holds(const std::string& linkId) const;
    std::vector<std::shared_ptr<LanLink>> links() const;
    std::size_t size() const { return routes_.size(); }

private:
    class Route;

    const std::string localDeviceId_;
    const Failed onFailed_;
    std::map<std::string, std::shared_ptr<Route>> routes_;
};

} // namespace AmbrelClient
