#pragma once

namespace Platform {

// Makes this process ignore SIGPIPE, once: a write to a pipe or socket whose reader has gone
// then fails with EPIPE instead of ending the process. Any thread may call it.
void ignoreBrokenPipeSignal();

} // namespace Platform
