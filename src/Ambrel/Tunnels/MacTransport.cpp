#include "Ambrel/Tunnels/MacTransport.hpp"

namespace Ambrel::Tunnels {

// Defined here so that the interface's vtable has one home.
MacTransport::~MacTransport() = default;

} // namespace Ambrel::Tunnels
