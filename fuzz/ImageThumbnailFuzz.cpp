// Reads arbitrary bytes as an encoded picture and checks that a thumbnail, when one comes
// out, is a JPEG within the size asked for.
#include "Ambrel/Support/ImageEncoding.hpp"

#include <cstdlib>
#include <span>

// After some truncated pictures the image library loses a small block of its own, allocated
// through GLib, whose quick stack shows GLib's allocator alone. That leak is the library's;
// our own allocations keep being checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr int maxPixelSize = 64;
    const auto thumbnail = Ambrel::Support::jpegThumbnail(std::span(data, size), maxPixelSize);
    if (!thumbnail)
        return 0;
    const auto image = Platform::Image::decode(*thumbnail);
    if (!image || image->width() > maxPixelSize || image->height() > maxPixelSize)
        std::abort();
    return 0;
}
