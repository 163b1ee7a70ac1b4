#pragma once

#include "Platform/UniqueFd.hpp"

#include <filesystem>

namespace Platform {

// Opens `relative` beneath the folder that the descriptor `folder` refers to, following no
// symbolic link in any component, so that a component swapped for a link after the caller
// checked the path cannot lead anywhere else. `relative` is made of plain names; "." is
// allowed, ".." and an absolute path are refused. `flags` are open(2) flags; O_CLOEXEC is
// added. Uses openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and walks the path with
// openBeneathByWalking where the kernel lacks openat2. Returns an invalid descriptor when the
// open fails, errno telling why.
UniqueFd openBeneath(int folder, const std::filesystem::path& relative, int flags);

// The same by opening one component after the other with O_NOFOLLOW, for kernels before 5.6.
UniqueFd openBeneathByWalking(int folder, const std::filesystem::path& relative, int flags);

} // namespace Platform
