#include "Ambrel/Proxy/ProxyRoutingModel.hpp"

namespace Ambrel::Proxy {

// Defined here so that the interface's vtable has one home.
ProxyRoutingModel::~ProxyRoutingModel() = default;

} // namespace Ambrel::Proxy
