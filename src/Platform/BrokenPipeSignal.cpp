/*
 * Ignores SIGPIPE for the whole process; call_once makes concurrent first callers wait until that
 * holds.
 */
#include "Platform/BrokenPipeSignal.hpp"

#include <csignal>
#include <mutex>

namespace Platform {

void ignoreBrokenPipeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

} // namespace Platform
