/*
 * Creates desktop bindings with fresh identifiers and maps both of their fields as required.
 */
#include "Ambrel/Host/GuestDesktopBinding.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/UUIDText.hpp"

#include <algorithm>
#include <cctype>

namespace Ambrel::Host {

GuestDesktopBinding GuestDesktopBinding::make(std::string vmName)
{
    std::string id = Foundation::newUUIDText();
    // `toupper` is defined only for unsigned char values and EOF, hence the parameter type.
    std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return {std::move(vmName), std::move(id)};
}

void mapping(Foundation::FieldIO& io, GuestDesktopBinding& binding)
{
    io.required("vmName", binding.vmName);
    io.required("id", binding.id);
}

} // namespace Ambrel::Host
