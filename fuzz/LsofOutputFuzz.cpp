// Reads arbitrary bytes as lsof's field output and checks that every listed port is a real
// port number held by a counted process.
#include "Ambrel/Support/ListeningPorts.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view output(reinterpret_cast<const char*>(data), size);
    auto sockets = Ambrel::Support::parseListeningSockets(output, 1);
    for (const auto& [port, info] : sockets.ports) {
        auto holders = sockets.pidsByPort.find(port);
        if (port < 0 || port > 65535 || info.port != port || info.pid == 1 || holders == sockets.pidsByPort.end()
            || holders->second.count(info.pid) == 0)
            std::abort();
    }
    return 0;
}
