#pragma once

#include <string>

namespace Platform::Desktop {

// Sends the codec library's warnings and errors to our log, once per process, instead of
// standard error; its informational chatter is dropped.
void routeCodecLog();

// The last error the codec library logged on this thread, which often explains a refusal
// better than its error code; clearLastCodecError() starts a new operation.
const std::string& lastCodecError();
void clearLastCodecError();

// The codec library's text for one of its error codes.
std::string codecErrorText(int code);

} // namespace Platform::Desktop
