/*
 * Holds at most one direct LAN link per peer and offers it as a PeerLink while it is usable. Each
 * link is wrapped in a Route, which names the local device as sender for the length of one send.
 * Failures passed to refused() go to the onFailed_ callback unless they concern the frame alone;
 * the route itself stays until remove() or replace().
 */
#include "AmbrelClient/Peer/LanTransport.hpp"

#include "AmbrelClient/Lan/LanLinkError.hpp"

#include <algorithm>

namespace AmbrelClient {

class LanTransport::Route final : public PeerLink {
public:
    Route(std::shared_ptr<LanLink> link, const std::string& localDeviceId)
        : link_(std::move(link))
        , localDeviceId_(localDeviceId)
    {
    }

    asio::awaitable<void> send(AmbrelProtocol::EnvelopeFrame& frame) override
    {
        frame.header.from = localDeviceId_;
        // Held back instead of thrown at once, so that the sender is cleared from the caller's
        // frame after a failure too.
        std::exception_ptr failure;
        try {
            co_await link_->send(frame);
        } catch (...) {
            failure = std::current_exception();
        }
        // The relay, should the frame go on to it, stamps the sender itself.
        frame.header.from.reset();
        if (failure)
            std::rethrow_exception(failure);
    }
    std::shared_ptr<LanLink> direct() const override { return link_; }

private:
    const std::shared_ptr<LanLink> link_;
    // Refers to the transport's own string, so a Route must not send once its transport is gone.
    const std::string& localDeviceId_;
};

LanTransport::LanTransport(std::string localDeviceId, Failed onFailed)
    : localDeviceId_(std::move(localDeviceId))
    , onFailed_(std::move(onFailed))
{
}

std::shared_ptr<PeerLink> LanTransport::usableLink(const std::string& peerId)
{
    const auto found = routes_.find(peerId);
    // An unusable link is passed over but stays in the table, where find() and links() still
    // return it.
    if (found == routes_.end() || !found->second->direct()->isUsable())
        return nullptr;
    return found->second;
}

void LanTransport::refused(PeerLink& link, const std::exception_ptr& error)
{
    // Rethrown to learn its type; an error other than a BadFrame refusal counts against the link.
    try {
        std::rethrow_exception(error);
    } catch (const LanLinkError& refusal) {
        // A frame the link cannot carry says nothing of the link.
        if (refusal.kind() == LanLinkError::Kind::BadFrame)
            return;
    } catch (...) {
    }
    onFailed_(link.direct());
}

std::shared_ptr<LanLink> LanTransport::find(const std::string& peerId) const
{
    const auto found = routes_.find(peerId);
    return found == routes_.end() ? nullptr : found->second->direct();
}

std::shared_ptr<LanLink> LanTransport::replace(std::shared_ptr<LanLink> link)
{
    auto& slot = routes_[link->peerId()];
    // Taken before the slot is overwritten and returned without being closed here; null when the
    // peer had no link.
    std::shared_ptr<LanLink> previous = slot ? slot->direct() : nullptr;
    slot = std::make_shared<Route>(std::move(link), localDeviceId_);
    return previous;
}

bool LanTransport::remove(const std::shared_ptr<LanLink>& link)
{
    const auto found = routes_.find(link->peerId());
    // Compares the link itself, not just the peer: if B has replaced A, a late remove(A) returns
    // false and leaves B in place.
    if (found == routes_.end() || found->second->direct() != link)
        return false;
    routes_.erase(found);
    return true;
}

bool LanTransport::holds(const std::string& linkId) const
{
    return std::ranges::any_of(routes_, [&](const auto& entry) { return entry.second->direct()->id() == linkId; });
}

std::vector<std::shared_ptr<LanLink>> LanTransport::links() const
{
    std::vector<std::shared_ptr<LanLink>> all;
    for (const auto& entry : routes_)
        all.push_back(entry.second->direct());
    return all;
}

} // namespace AmbrelClient
