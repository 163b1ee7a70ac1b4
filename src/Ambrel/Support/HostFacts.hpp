#pragma once

#include <optional>
#include <string>
#include <string_view>

// What this computer tells devices about itself.
namespace Ambrel::Support {

// The computer's host name; "Mac" when it has none.
std::string hostDeviceName();

// The hardware model: the firmware's product name, else the kernel's machine name. Read once
// per process.
const std::string& hostModelName();

// The operating system's own name for itself (PRETTY_NAME of /etc/os-release), else the
// kernel's name and release.
std::string hostOSVersion();

// The PRETTY_NAME value of an os-release text, its quotes and escapes removed; absent when the
// text sets none.
std::optional<std::string> osReleasePrettyName(std::string_view osRelease);

} // namespace Ambrel::Support
