#pragma once

#include "AmbrelClient/Service/Device.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// Watches the identifiers of the paired devices while the pairing window shows, and tells
// when a change brought one that was not there before. The first value is only remembered:
// devices paired before the window came up are not new.
class NewDeviceWatch {
public:
    // Whether `devices` hold an identifier the previous value lacked.
    bool update(const std::vector<AmbrelClient::Device>& devices);

private:
    std::optional<std::vector<std::string>> ids_;
};

} // namespace Ambrel::UI
