/*
 * Binds both fields to their keys; neither may be left out.
 */
#include "Ambrel/Screen/DisplayOwner.hpp"

namespace Ambrel::Screen {

void mapping(Foundation::FieldIO& io, DisplayOwner& owner)
{
    io.required("pid", owner.pid);
    io.required("displayID", owner.displayID);
}

} // namespace Ambrel::Screen
