#pragma once

#include <string>
#include <string_view>

namespace Foundation {

// A fresh random (version 4) UUID in lower-case text form.
std::string newUUIDText();

// A fresh random UUID in the standard upper-case text form, as file names and identifiers of
// the platform carry it.
std::string newUpperCaseUUIDText();

// Whether the text is a UUID in 8-4-4-4-12 hexadecimal form (either case).
bool isUUIDText(std::string_view text);

} // namespace Foundation
