#include "Ambrel/Proxy/ProxyRoutingModel.hpp"

namespace Ambrel::Proxy {

// Defined here so that each interface's vtable has one home.
RoutingHost::~RoutingHost() = default;
RoutingRelay::~RoutingRelay() = default;
ProxyPicture::~ProxyPicture() = default;

} // namespace Ambrel::Proxy
