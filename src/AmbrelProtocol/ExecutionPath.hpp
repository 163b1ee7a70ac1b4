#pragma once

#include <string>
#include <string_view>

// Name and path rules shared by the two kinds of execution binding.
namespace AmbrelProtocol::ExecutionPath {

// A Tart machine name: not empty, not starting with "-", without "/".
bool isVMName(std::string_view name);

// A project folder name: not empty, not "." or "..", only ASCII letters, digits, "-" and "_".
bool isProjectName(std::string_view name);

// Absolute, without NUL and without a ".." component (empty components are ignored).
bool isSafeAbsolutePath(std::string_view path);

// The folder with `name` appended as one more component: one "/" between, none at the end.
std::string appendingComponent(std::string_view folder, std::string_view name);

} // namespace AmbrelProtocol::ExecutionPath
