#include "Ambrel/Proxy/MacInbox.hpp"

namespace Ambrel::Proxy {

// Defined here so that the interface's vtable has one home.
MacInbox::~MacInbox() = default;

} // namespace Ambrel::Proxy
