#pragma once

#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace Platform {

// The sentence that tells the user why a write to this computer's disk failed when the cause
// is one they can act on: a full disk or a spent quota, a read-only disk, or a failing one.
// Absent for any other cause.
std::optional<std::string> storageFailureSentence(const std::error_code& error);

// The sentence for a change that could not be saved: the one above when the failure is a
// system error with such a cause, else one that says the change was not saved.
std::string unsavedChangeSentence(const std::exception& error);

} // namespace Platform
