#include "Ambrel/App/ProxyRoutingModel.hpp"

namespace Ambrel::App {

// Defined here so that the interface's vtable has one home.
ProxyRoutingModel::~ProxyRoutingModel() = default;

} // namespace Ambrel::App
