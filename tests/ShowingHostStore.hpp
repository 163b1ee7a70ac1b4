#pragma once

#include "Ambrel/Host/HostStore.hpp"

namespace TestSupport {

// A host store whose test shows a value without keeping it, as the store itself does once a
// change is written.
class ShowingHostStore : public Ambrel::Host::HostStore {
public:
    using HostStore::HostStore;
    using HostStore::setConfig;
};

} // namespace TestSupport
