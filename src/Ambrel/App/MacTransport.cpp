#include "Ambrel/App/MacTransport.hpp"

namespace Ambrel::App {

// Defined here so that the interface's vtable has one home.
MacTransport::~MacTransport() = default;

} // namespace Ambrel::App
