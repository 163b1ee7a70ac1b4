#include "Ambrel/Sessions/SessionServices.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"

namespace Ambrel::Sessions {

SessionServices SessionServices::standard()
{
    SessionServices services;
    services.sessionsDirectory = Store::sessionsDirectory();
    services.vmModelStateDirectory = Support::appDataDirectory("vm-model-state");
    services.defaults = &Support::userDefaults();
    return services;
}

} // namespace Ambrel::Sessions
