/*
 * Hands out three loggers, each built under its category name on first use and kept until the
 * process ends.
 */
#include "Ambrel/Support/Loggers.hpp"

namespace Ambrel::Support {

const Platform::Logger& appLogger()
{
    static const Platform::Logger logger("app");
    return logger;
}

const Platform::Logger& screenLogger()
{
    static const Platform::Logger logger("screen");
    return logger;
}

const Platform::Logger& tunnelLogger()
{
    static const Platform::Logger logger("tunnel");
    return logger;
}

} // namespace Ambrel::Support
