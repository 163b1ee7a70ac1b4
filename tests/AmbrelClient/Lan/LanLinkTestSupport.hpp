#pragma once

#include "AmbrelClient/Lan/LanLink.hpp"
#include "AmbrelClient/Lan/LanLinkError.hpp"
#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <string>
#include <utility>

namespace TestSupport {

// Two devices that are paired, with the channel each holds for the other.
struct LanPair {
    AmbrelProtocol::DeviceIdentity macIdentity = AmbrelProtocol::DeviceIdentity::generate();
    AmbrelProtocol::DeviceIdentity phoneIdentity = AmbrelProtocol::DeviceIdentity::generate();
    std::string macId = "mac-0123456789";
    std::string phoneId = "phone-0123456789";
    std::shared_ptr<const AmbrelProtocol::PairChannel> macChannel = std::make_shared<AmbrelProtocol::PairChannel>(
        macIdentity, macId, phoneId, phoneIdentity.publicAgreementKey());
    std::shared_ptr<const AmbrelProtocol::PairChannel> phoneChannel = std::make_shared<AmbrelProtocol::PairChannel>(
        phoneIdentity, phoneId, macId, macIdentity.publicAgreementKey());

    // The channel of `peer` when it is `expected`, else none.
    static AmbrelClient::LanLink::ChannelLookup lookup(
        std::string expected, std::shared_ptr<const AmbrelProtocol::PairChannel> channel)
    {
        return [expected = std::move(expected), channel = std::move(channel)](
                   std::string peer) -> asio::awaitable<std::shared_ptr<const AmbrelProtocol::PairChannel>> {
            co_return peer == expected ? channel : nullptr;
        };
    }
};

// A TCP port on 127.0.0.1 whose connections come out as LanSockets on strands of their own.
class LoopbackAcceptor {
public:
    explicit LoopbackAcceptor(asio::any_io_executor executor)
        : executor_(executor)
        , acceptor_(executor, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
    {
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The connection from the loopback port `peerPort`. Others are closed unread: tests running
    // beside this one probe every listening port on the machine, and may come first.
    asio::awaitable<std::shared_ptr<AmbrelClient::LanSocket>> acceptFrom(std::uint16_t peerPort)
    {
        for (;;) {
            Platform::Strand strand = asio::make_strand(executor_);
            auto socket = co_await acceptor_.async_accept(strand, asio::use_awaitable);
            boost::system::error_code error;
            const auto remote = socket.remote_endpoint(error);
            if (!error && remote.port() == peerPort)
                co_return AmbrelClient::LanSocket::accepted(std::move(strand), std::move(socket));
        }
    }

private:
    asio::any_io_executor executor_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

// A Mac listening and a phone dialling it, linked over loopback.
struct LinkedPair {
    std::shared_ptr<AmbrelClient::LanLink> mac;
    std::shared_ptr<AmbrelClient::LanLink> phone;
};

inline asio::awaitable<LinkedPair> linkOverLoopback(const LanPair& devices, AmbrelClient::LanLinkOptions options)
{
    using namespace boost::asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    LoopbackAcceptor acceptor(executor);
    // The phone's connection is made here, so that the Mac can tell it from probes of other tests.
    Platform::Strand phoneStrand = asio::make_strand(executor);
    boost::asio::ip::tcp::socket phoneConnection(phoneStrand);
    co_await phoneConnection.async_connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), acceptor.port()), asio::use_awaitable);
    const std::uint16_t phonePort = phoneConnection.local_endpoint().port();
    // Every argument is named first: g++ destroys temporaries of an awaited call twice.
    auto listen = [&]() -> asio::awaitable<std::shared_ptr<AmbrelClient::LanLink>> {
        auto socket = co_await acceptor.acceptFrom(phonePort);
        std::string id = devices.macId;
        std::optional<std::string> expected;
        auto lookup = LanPair::lookup(devices.phoneId, devices.macChannel);
        AmbrelClient::LanLinkOptions copy = options;
        co_return co_await AmbrelClient::LanLink::handshake(std::move(socket), AmbrelProtocol::LanRole::Listener,
            std::move(id), std::move(expected), std::move(lookup), std::move(copy));
    };
    auto dial = [&]() -> asio::awaitable<std::shared_ptr<AmbrelClient::LanLink>> {
        auto socket = AmbrelClient::LanSocket::accepted(std::move(phoneStrand), std::move(phoneConnection));
        std::string id = devices.phoneId;
        std::optional<std::string> expected = devices.macId;
        auto lookup = LanPair::lookup(devices.macId, devices.phoneChannel);
        AmbrelClient::LanLinkOptions copy = options;
        co_return co_await AmbrelClient::LanLink::handshake(std::move(socket), AmbrelProtocol::LanRole::Dialer,
            std::move(id), std::move(expected), std::move(lookup), std::move(copy));
    };
    auto [mac, phone] = co_await (listen() && dial());
    co_return LinkedPair{std::move(mac), std::move(phone)};
}

// The next record of the link, read on its strand.
inline asio::awaitable<Foundation::Bytes> receiveOn(std::shared_ptr<AmbrelClient::LanLink> link)
{
    const Platform::Strand strand = link->strand();
    co_return co_await Platform::onStrand(strand, link->receive());
}

} // namespace TestSupport
