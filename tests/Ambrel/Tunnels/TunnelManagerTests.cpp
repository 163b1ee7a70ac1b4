#include "Ambrel/Tunnels/TunnelManager.hpp"

#include "Ambrel/Proxy/WebInbox.hpp"
#include "Ambrel/Tunnels/InMemoryMacTransport.hpp"
#include "Ambrel/Tunnels/TunnelTestSupport.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/HostEvent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>

namespace TunnelManagerTests {

using namespace Ambrel::Tunnels;
using Ambrel::Proxy::WebInbox;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::StreamFrame;
using Foundation::JSONValue;
using TunnelTestSupport::FixtureServer;
using TunnelTestSupport::InMemoryMacTransport;
using TunnelTestSupport::LocalClient;
using TunnelTestSupport::ThreadedContext;

namespace {

// Wraps a plain getter in a coroutine so that it can run on the manager's strand. Called straight
// from the test's thread, it could read the tunnels while one of the context's threads changes
// them.
asio::awaitable<std::size_t> countTunnels(std::shared_ptr<TunnelManager> manager)
{
    co_return manager->tunnelCount();
}

asio::awaitable<std::optional<std::uint16_t>> lookUpLocalPort(
    std::shared_ptr<TunnelManager> manager, std::int64_t remotePort)
{
    co_return manager->localPort(remotePort);
}

// A manager on a four-thread context, joined to the in-memory Mac through its inbox.
class Rig {
public:
    // The id becomes that of the first tunnel, which lets a test begin right before the numbers
    // wrap. The members are built in the order of their declaration, each from those before it.
    explicit Rig(std::uint32_t firstId = 1)
        : transport(std::make_shared<InMemoryMacTransport>(context.executor()))
        , manager(TunnelManager::create(context.executor(), transport, firstId))
        , inbox(WebInbox::create(context.executor(), manager, nullptr))
    {
        // Closes the circle: the inbox needs the manager and the manager needs the transport, so
        // the transport can learn of the inbox only now. This must come before the first forward.
        transport->inbox = inbox;
    }
    ~Rig()
    {
        // Comes before the context is stopped, because the call waits for work that the context's
        // threads have to carry out.
        context.call(manager->strand(), manager->stopAll());
        context.stop(); // The service's functions point at the transport.
    }

    std::uint16_t forward(std::int64_t remotePort)
    {
        // The second half of the result is the local port to connect to, which may differ from the
        // remote one.
        return context.call(manager->strand(), manager->forward(remotePort)).second;
    }

    std::size_t tunnelCount()
    {
        return context.call(manager->strand(), countTunnels(manager));
    }

    std::optional<std::uint16_t> localPort(std::int64_t remotePort)
    {
        return context.call(manager->strand(), lookUpLocalPort(manager, remotePort));
    }

    ThreadedContext context{4};
    std::shared_ptr<InMemoryMacTransport> transport;
    std::shared_ptr<TunnelManager> manager;
    std::shared_ptr<WebInbox> inbox;
};

// Tries to bind the port on the loopback address. The probe gives the port up again on return, so
// the answer holds just for that moment. If the socket can't be opened, the bind fails too and the
// port counts as taken.
bool isFree(std::uint16_t port)
{
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context);
    boost::system::error_code error;
    probe.open(asio::ip::tcp::v4(), error);
    probe.bind({asio::ip::address_v4::loopback(), port}, error);
    return !error;
}

// Returns the 64 hexadecimal digits at the start of the tool's output, leaving out the file's
// name. If the file can't be read the result is empty, so a caller comparing two digests must also
// check the length of one.
std::string sha256Of(const std::filesystem::path& file)
{
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, got);
}

// `python3 -m http.server` serving `folder` on 127.0.0.1 at a port the system picks.
class HTTPServer {
public:
    explicit HTTPServer(const std::filesystem::path& folder)
    {
        // Unbuffered output (-u) is needed for the banner to come through the pipe at once, and
        // port 0 lets the system choose. The server logs its requests to standard error, which is
        // discarded.
        child_.emplace(Platform::ChildProcessOptions{.executable = "/usr/bin/python3",
            .arguments = {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder.string()},
            .standardError = Platform::ChildStream::Null});
        const std::string banner = TestSupport::readUntil(child_->output().get(), " (http");
        port = static_cast<std::uint16_t>(std::stoi(banner.substr(banner.rfind(' ') + 1)));
    }

    std::uint16_t port = 0;

private:
    std::optional<Platform::ChildProcess> child_;
};

} // namespace

TEST(TunnelManagerForward, ChoosesTheLocalPort)
{
    Rig rig;
    const TestSupport::ClosedPort reserved(TestSupport::ClosedPort::Sharing::ForOwnServer);
    const std::uint16_t freePort = reserved.port();
    EXPECT_EQ(rig.forward(freePort), freePort);
    EXPECT_EQ(rig.forward(freePort), freePort) << "a second forward keeps its listener";

    asio::io_context holderContext;
    // The acceptor keeps its port bound until the test ends, so the manager can't have the same
    // number and must offer another.
    asio::ip::tcp::acceptor holder(holderContext, {asio::ip::address_v4::loopback(), 0});
    const std::uint16_t heldPort = holder.local_endpoint().port();
    const std::uint16_t instead = rig.forward(heldPort);
    EXPECT_NE(instead, heldPort);
    EXPECT_NE(instead, 0);

    for (const std::int64_t privileged : {std::int64_t{80}, std::int64_t{0}}) {
        SCOPED_TRACE(privileged);
        EXPECT_GE(rig.forward(privileged), 1024) << "a port the system picks";
    }

    // Another program may hold 65535, so this is asked before the forward takes it. A remote port
    // of 70000 doesn't fit into 16 bits: it is expected to be capped at 65535, not to wrap to
    // 70000 - 65536 = 4464.
    const bool topIsFree = isFree(65535);
    const std::uint16_t top = rig.forward(70000);
    if (topIsFree) {
        EXPECT_EQ(top, 65535);
    }
    EXPECT_NE(top, 0);
}

TEST(TunnelManagerForward, NumbersTunnelsInOrderAndWrapsToOne)
{
    struct Case {
        std::uint32_t firstId;
        std::vector<std::string> opens;
    };
    // 4294967295 is the largest 32-bit value. The tunnel after it gets 1, as zero is skipped.
    const Case cases[] = {
        {1, {"tunnel.open 1", "tunnel.open 2"}},
        {std::numeric_limits<std::uint32_t>::max(), {"tunnel.open 4294967295", "tunnel.open 1"}},
    };
    FixtureServer server("echo");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.firstId);
        Rig rig(testCase.firstId);
        const std::uint16_t local = rig.forward(server.port);
        LocalClient first(local);
        // Waiting for the first open before the second client connects fixes which of them gets
        // which id.
        ASSERT_TRUE(rig.transport->waitFor(testCase.opens[0]));
        LocalClient second(local);
        ASSERT_TRUE(rig.transport->waitFor(testCase.opens[1]));
        EXPECT_EQ(rig.transport->requests(), testCase.opens);
    }
}

TEST(TunnelManagerRelay, CarriesAnHTTPDownloadByteForByte)
{
    TestSupport::TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() / "site");
    {
        // The fixed seed gives the same ten million bytes on every run. The block releases the
        // string before the download begins.
        std::mt19937 random(41);
        std::string content(10 * 1000 * 1000, '\0');
        for (auto& byte : content)
            byte = static_cast<char>(random());
        std::ofstream(folder.path() / "site" / "big.bin", std::ios::binary) << content;
    }
    HTTPServer server(folder.path() / "site");
    Rig rig;
    const std::uint16_t local = rig.forward(server.port);

    const std::filesystem::path fetched = folder.path() / "fetched.bin";
    const std::string command = "curl -sS --max-time 60 -o '" + fetched.string() + "' http://127.0.0.1:"
        + std::to_string(local) + "/big.bin";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string expected = sha256Of(folder.path() / "site" / "big.bin");
    // Two files that can't be read would both give an empty digest and compare as equal; the
    // length rules that out.
    EXPECT_EQ(expected.size(), 64u);
    EXPECT_EQ(sha256Of(fetched), expected);
}

TEST(TunnelManagerRelay, ARefusedOpenClosesTheClientWithoutANotice)
{
    TestSupport::ClosedPort nothing;
    Rig rig;
    LocalClient client(rig.forward(nothing.port()));
    // The client connects to a listener that does exist, so the refusal on the far side reaches it
    // as an end of the stream without a byte of data.
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_EQ(rig.transport->requests().front(), "tunnel.open 1");
    // The tunnel was never opened on the far side, so there is nothing to give notice of.
    EXPECT_EQ(rig.transport->count("tunnel.close"), 0u);
    EXPECT_EQ(rig.tunnelCount(), 0u);
}

TEST(TunnelManagerRelay, AHalfClosedClientStillReadsTheAnswerThenOneCloseFollows)
{
    FixtureServer server("echo");
    Rig rig;
    LocalClient client(rig.forward(server.port));
    client.write("hello ");
    // Reading the echo first proves that the tunnel is open in both directions before the client
    // ends its side.
    EXPECT_EQ(client.read(6), "hello ");
    // Ends the sending direction alone. The server sends its last line after it sees that end, so
    // the line arrives only if the manager passes the end on and keeps the way back open.
    client.endSending();
    EXPECT_EQ(client.readToEnd(), "after end\n");
    ASSERT_TRUE(rig.transport->waitFor("tunnel.close 1"));
    EXPECT_EQ(rig.transport->count("tunnel.close 1"), 1u);
}

TEST(TunnelManagerStop, ClosesOnlyTheTunnelsOfThatPortWithOneNoticeEach)
{
    FixtureServer stopped("echo");
    FixtureServer kept("echo");
    Rig rig;
    const std::uint16_t stoppedLocal = rig.forward(stopped.port);
    const std::uint16_t keptLocal = rig.forward(kept.port);
    // One at a time, so that the ids follow the order of connection.
    LocalClient first(stoppedLocal);
    ASSERT_TRUE(rig.transport->waitFor("tunnel.open 1"));
    LocalClient second(stoppedLocal);
    ASSERT_TRUE(rig.transport->waitFor("tunnel.open 2"));
    LocalClient other(keptLocal);
    // The round trip makes sure that all three tunnels carry data before the stop, and it empties
    // the streams, so the reads that follow see just what comes after.
    for (LocalClient* client : {&first, &second, &other}) {
        client->write("ping");
        ASSERT_EQ(client->read(4), "ping");
    }

    // The stop takes the remote port, not the local one, and ends both tunnels that were opened
    // through it.
    rig.context.call(rig.manager->strand(), rig.manager->stop(stopped.port));
    ASSERT_TRUE(rig.transport->waitFor("tunnel.close 1"));
    ASSERT_TRUE(rig.transport->waitFor("tunnel.close 2"));
    EXPECT_EQ(first.readToEnd(), "");
    EXPECT_EQ(second.readToEnd(), "");
    other.write("still");
    EXPECT_EQ(other.read(5), "still");
    // Other tests' port probes may open and close tunnels of their own meanwhile.
    const std::vector<std::string> requests = rig.transport->requests();
    std::vector<std::string> closes;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(closes),
        [](const std::string& request) { return request.starts_with("tunnel.close"); });
    // Sorting puts equal notices side by side, where adjacent_find can see them: a second
    // "tunnel.close 1" would stand right next to the first.
    std::sort(closes.begin(), closes.end());
    EXPECT_EQ(std::adjacent_find(closes.begin(), closes.end()), closes.end()) << "one notice each";
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "tunnel.close 1"), 1);
    EXPECT_EQ(std::count(closes.begin(), closes.end(), "tunnel.close 2"), 1);
    // The stopped port has lost its listener's entry, while the other forward keeps the local port
    // it was given at the start.
    EXPECT_FALSE(rig.localPort(stopped.port));
    EXPECT_EQ(rig.localPort(kept.port), keptLocal);
}

} // namespace TunnelManagerTests
