#pragma once

#include <string>
#include <string_view>

namespace Foundation {

// A fresh random (version 4) UUID in lower-case text form.
std::string newUUIDText();

// Whether the text is a UUID in 8-4-4-4-12 hexadecimal form (either case).
bool isUUIDText(std::string_view text);

} // namespace Foundation
