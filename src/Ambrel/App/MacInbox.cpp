#include "Ambrel/App/MacInbox.hpp"

namespace Ambrel::App {

// Defined here so that the interface's vtable has one home.
MacInbox::~MacInbox() = default;

} // namespace Ambrel::App
