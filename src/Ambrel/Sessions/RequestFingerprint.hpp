#pragma once

#include "Ambrel/Store/SessionRecord.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"

#include <string>

namespace Ambrel::Sessions {

// What a request's receipt holds, so that a repeated request is recognised: the lower-case hex
// SHA-256 of the request's compact JSON with sorted keys and every "/" written "\/". Throws
// EncodeError when the value cannot be written.
std::string promptFingerprint(const AmbrelProtocol::PromptInput& prompt);
std::string rewindFingerprint(const AmbrelProtocol::SessionRewindParams& request);

// The operation id (a lower-case UUID text) under which the first message of a keyed creation
// is received: the same for every repeat of the creation, so that its receipt tells whether
// the message was taken in.
std::string creationOperationId(const Store::SessionCreation& creation);

} // namespace Ambrel::Sessions
