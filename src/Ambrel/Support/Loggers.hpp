#pragma once

#include "Platform/Logger.hpp"

namespace Ambrel::Support {

// The process-wide loggers of the categories "app", "screen" and "tunnel".
const Platform::Logger& appLogger();
const Platform::Logger& screenLogger();
const Platform::Logger& tunnelLogger();

} // namespace Ambrel::Support
