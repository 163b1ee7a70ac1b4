// 64 KiB video packets from one desktop channel to another over a socket pair, beside the bare
// work the channel stands for on the same kind of socket pair in the same run: nlohmann
// encoding a {"video": base64} object, one write, reading the line back and parsing it.
// Compare the two throughputs: the ratio is what matters.
#include "AmbrelDesktop/DesktopChannel.hpp"
#include "Foundation/Bytes.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t videoSize = 64 * 1024;

const Foundation::Bytes& video()
{
    static const Foundation::Bytes bytes = [] {
        Foundation::Bytes filled(videoSize);
        for (std::size_t index = 0; index < filled.size(); ++index)
            filled[index] = static_cast<std::uint8_t>(index * 31 + (index >> 8));
        return filled;
    }();
    return bytes;
}

struct SocketPair {
    SocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair failed");
    }
    ~SocketPair()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2];
};

void DesktopChannelVideo(benchmark::State& state)
{
    asio::io_context context(1);
    const SocketPair link;
    AmbrelDesktop::DesktopChannel sender(context.get_executor(), link.ends[0], link.ends[0]);
    AmbrelDesktop::DesktopChannel receiver(context.get_executor(), link.ends[1], link.ends[1]);
    AmbrelProtocol::GuestDesktopPacket packet;
    packet.video = video();
    for (auto _ : state) {
        sender.send(packet);
        auto received = asio::co_spawn(context, receiver.receive(), asio::use_future);
        while (received.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            context.run_one();
        const auto got = received.get();
        if (!got || !got->video || got->video->size() != videoSize)
            throw std::runtime_error("the packet did not come through");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * videoSize));
}

void writeAll(int descriptor, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            throw std::runtime_error("write failed");
        written += static_cast<std::size_t>(count);
    }
}

// The plain libraries at their most favourable: blocking calls, one buffer reused.
void BareJSONLineVideo(benchmark::State& state)
{
    const SocketPair link;
    std::string input;
    char chunk[65536];
    for (auto _ : state) {
        const std::string line = nlohmann::json{{"video", Foundation::base64Encode(video())}}.dump() + "\n";
        writeAll(link.ends[0], line);
        std::size_t end;
        while ((end = input.find('\n')) == std::string::npos) {
            const ssize_t count = ::read(link.ends[1], chunk, sizeof chunk);
            if (count <= 0)
                throw std::runtime_error("read failed");
            input.append(chunk, static_cast<std::size_t>(count));
        }
        const auto document = nlohmann::json::parse(std::string_view(input).substr(0, end));
        const auto bytes = Foundation::base64Decode(document.at("video").get_ref<const std::string&>());
        input.erase(0, end + 1);
        if (!bytes || bytes->size() != videoSize)
            throw std::runtime_error("the line did not come through");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * videoSize));
}

} // namespace

BENCHMARK(DesktopChannelVideo);
BENCHMARK(BareJSONLineVideo);
