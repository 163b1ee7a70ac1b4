// Reads arbitrary bytes as a failed answer's body: making the error never throws, keeps the
// status, and falls back to the status's own code whenever the envelope does not read.
#include "AmbrelClient/Service/APIError.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::int64_t status = 100 + (data[0] << 8 | data[1]) % 900;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto error = AmbrelClient::APIError::fromResponse(status, body);
    if (error.status() != status)
        std::abort();
    if (error.code() == "http_" + std::to_string(status) && error.fields())
        std::abort();
    return 0;
}
