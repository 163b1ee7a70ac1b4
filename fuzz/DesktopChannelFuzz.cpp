// Feeds arbitrary bytes to a desktop channel over a socket pair, in pieces whose sizes the
// input's first bytes choose, while a consumer takes every packet. The channel must deliver
// only packets that were complete lines, never more than it read, and end once the bytes do.
#include "AmbrelDesktop/DesktopChannel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

asio::awaitable<void> consume(AmbrelDesktop::DesktopChannel& channel, std::size_t& delivered, bool& ended)
{
    for (;;) {
        const auto packet = co_await channel.receive();
        if (!packet)
            break;
        ++delivered;
    }
    ended = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says how many of the next bytes are piece sizes.
    const std::size_t pieceCount = std::min<std::size_t>(data[0] % 8, size - 1);
    const std::uint8_t* pieces = data + 1;
    const std::uint8_t* bytes = data + 1 + pieceCount;
    std::size_t remaining = size - 1 - pieceCount;

    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        std::abort();
    asio::io_context context;
    std::size_t delivered = 0;
    bool ended = false;
    {
        AmbrelDesktop::DesktopChannel channel(context.get_executor(), sockets[0], sockets[0]);
        ::close(sockets[0]);
        asio::co_spawn(context, consume(channel, delivered, ended), asio::detached);
        const std::size_t lines = static_cast<std::size_t>(std::count(bytes, bytes + remaining, '\n'));
        for (std::size_t index = 0; remaining > 0; ++index) {
            std::size_t piece = remaining;
            if (index < pieceCount)
                piece = std::min<std::size_t>(remaining, pieces[index] + 1u);
            // A channel that closed on a bad line has shut the link down: the rest goes nowhere.
            if (::send(sockets[1], bytes, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece))
                break;
            bytes += piece;
            remaining -= piece;
            while (context.poll() > 0) {
            }
        }
        ::close(sockets[1]);
        context.run();
        if (!ended || delivered > lines)
            std::abort();
    }
    context.run();
    return 0;
}
