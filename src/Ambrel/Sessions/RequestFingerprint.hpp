#pragma once

#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"

#include <string>

namespace Ambrel::Sessions {

// What a request's receipt holds, so that a repeated request is recognised: the lower-case hex
// SHA-256 of the request's compact JSON with sorted keys and every "/" written "\/". Throws
// EncodeError when the value cannot be written.
std::string promptFingerprint(const AmbrelProtocol::PromptInput& prompt);
std::string rewindFingerprint(const AmbrelProtocol::SessionRewindParams& request);

} // namespace Ambrel::Sessions
