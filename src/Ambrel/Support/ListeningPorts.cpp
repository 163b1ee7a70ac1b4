/*
 * Finds local TCP servers by running lsof, parsing its field output and sending each remaining
 * port an HTTP HEAD request. The listing yields two maps: one record per port to report, and the
 * processes seen on each port. When a folder is given, a second lsof run reads the working folders
 * of those processes and ports are dropped before anything is probed. The probes run side by side
 * and send their answers through a channel to the one coroutine that writes them into the records.
 */
#include "Ambrel/Support/ListeningPorts.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/Shell.hpp"
#include "Platform/ChildProcess.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace Ambrel::Support {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using AmbrelProtocol::PortInfo;

using Platform::noThrow;
// One budget for connecting, sending and reading the header together, not for each of them.
constexpr std::chrono::milliseconds probeTimeout{1200};
constexpr std::chrono::seconds lsofTimeout{10};
// Where lsof may live when the application's search path misses it.
constexpr std::string_view lsofFallbackFolders = "/usr/sbin:/usr/bin:/sbin:/bin";

// Compared with the whole command name, case included; a longer name that merely begins like one
// of these is still listed.
constexpr std::array<std::string_view, 12> excludedCommands{
    "rapportd", "ControlCenter", "launchd", "sharingd", "identityservicesd", "AirPlayXPCHelper",
    "remoted", "mDNSResponder", "postgres", "redis-server", "mysqld", "Ambrel",
};

constexpr std::array<std::string_view, 6> acceptedBindAddresses{"*", "127.0.0.1", "[::1]", "localhost", "0.0.0.0", "[::]"};

template <typename Container>
bool contains(const Container& container, std::string_view value)
{
    return std::find(container.begin(), container.end(), value) != container.end();
}

// The whole text must be a number: "80a" and "" give nothing. A leading minus is accepted, so
// callers check the range themselves.
std::optional<std::int64_t> decimal(std::string_view text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Each line of lsof's field output is one letter naming the field, then its value: "p412" is
// visited as 'p' and "412". The views point into `output`, so a visitor that keeps a value must
// copy it.
template <typename Visit>
void forEachField(std::string_view output, Visit visit)
{
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // A last line without a line break is still visited, and the empty rest then ends the
        // loop.
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (!line.empty())
            visit(line.front(), line.substr(1));
    }
}

// A port from a socket name ("address:port"), when the address is one a device may reach
// through loopback.
std::optional<std::int64_t> acceptedPort(std::string_view socketName)
{
    // The last colon, because IPv6 addresses hold colons too: "[::1]:3000" splits into "[::1]" and
    // "3000".
    std::size_t colon = socketName.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::optional<std::int64_t> port = decimal(socketName.substr(colon + 1));
    // This range lets probeAll narrow the port to 16 bits without changing it.
    if (!port || *port < 0 || *port > 65535)
        return std::nullopt;
    if (!contains(acceptedBindAddresses, socketName.substr(0, colon)))
        return std::nullopt;
    return port;
}

// Logs its absence, which leaves no port to list.
std::optional<std::filesystem::path> lsofPath()
{
    std::string searchPath;
    if (const char* path = std::getenv("PATH"))
        searchPath = std::string(path) + ":";
    // The fallback folders come after PATH, so an lsof found through PATH wins.
    searchPath += lsofFallbackFolders;
    std::optional<std::filesystem::path> found = Platform::findExecutable("lsof", searchPath);
    if (!found)
        appLogger().warning("lsof is not on the search path; no listening ports can be listed");
    return found;
}

Shell::RunOptions lsofRunOptions()
{
    return Shell::RunOptions{.timeout = lsofTimeout};
}

// The set removes repeats and sorts: {3000: {40, 12}, 8080: {40}} becomes "12,40", the list form
// lsof takes after -p.
std::string joinedPids(const std::map<std::int64_t, std::set<std::int64_t>>& pidsByPort)
{
    std::set<std::int64_t> all;
    for (const auto& [port, pids] : pidsByPort)
        all.insert(pids.begin(), pids.end());
    std::string text;
    for (std::int64_t pid : all)
        text += (text.empty() ? "" : ",") + std::to_string(pid);
    return text;
}

bool allInFolder(const std::set<std::int64_t>& pids, const std::set<std::int64_t>& qualified)
{
    // all_of is true for an empty set, so a port without known processes has to be refused
    // separately.
    return !pids.empty()
        && std::all_of(pids.begin(), pids.end(), [&](std::int64_t pid) { return qualified.count(pid) > 0; });
}

// Asks lsof for the working folder of every process seen on an accepted socket and keeps the ports
// whose processes all qualify. The reference parameters must outlive the suspension, which holds
// because the caller awaits this at once and keeps the objects in its own frame.
asio::awaitable<std::vector<PortInfo>> keepPortsInFolder(const std::filesystem::path& lsof, std::vector<PortInfo> ports,
                                                         const ListeningSockets& sockets, const std::filesystem::path& folder)
{
    std::string pids = joinedPids(sockets.pidsByPort);
    // With no process to name there is nothing to ask lsof.
    if (pids.empty())
        co_return std::vector<PortInfo>{};
    // Named, not braced into the call: g++ 12 miscompiles string literals braced in a co_await.
    std::vector<std::string> arguments{"-a", "-p", pids, "-d", "cwd", "-F", "pn"};
    // lsof joins its selections with "or" unless -a is given; with it, the output is limited to
    // the cwd entries of the named processes.
    Shell::Result result = co_await Shell::run(lsof, std::move(arguments), lsofRunOptions());
    // lsof fails when one of the processes has ended since the sockets were listed, yet still
    // names the folders of the others.
    if (result.timedOut || (result.status != 0 && result.standardOutput.empty()))
        co_return std::vector<PortInfo>{};
    std::error_code error;
    // Links are resolved here because processesInFolder compares its root as plain text with
    // resolved paths.
    std::filesystem::path root = std::filesystem::weakly_canonical(folder, error);
    if (error)
        co_return std::vector<PortInfo>{};
    std::set<std::int64_t> qualified = processesInFolder(result.standardOutput, root);
    // One process outside the folder is enough to drop the port: with {41, 57} on 3000 and only 41
    // qualified, 3000 goes.
    std::erase_if(ports, [&](const PortInfo& port) {
        auto found = sockets.pidsByPort.find(port.port);
        return found == sockets.pidsByPort.end() || !allInFolder(found->second, qualified);
    });
    co_return ports;
}

// -P keeps port numbers from being replaced by service names, which acceptedPort would reject, and
// -n keeps addresses numeric. The exit status is not examined: whatever was printed is parsed, and
// empty output means no ports.
asio::awaitable<ListeningSockets> listSockets(const std::filesystem::path& lsof)
{
    std::vector<std::string> arguments{"-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pcn"};
    Shell::Result listing = co_await Shell::run(lsof, std::move(arguments), lsofRunOptions());
    co_return parseListeningSockets(listing.standardOutput, ::getpid());
}

// Fills in isHTTP and missing labels in place. The probes run at the same time, so twenty silent
// ports take about 1.2 seconds rather than 24. The probes hold no reference to `ports`, just an
// index and a share of the channel.
asio::awaitable<void> probeAll(std::vector<PortInfo>& ports)
{
    using Answers = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t, HTTPProbe)>;
    auto executor = co_await asio::this_coro::executor;
    // Shared with the probes, which may outlive this call when it is cancelled.
    auto answers = std::make_shared<Answers>(executor, ports.size());
    for (std::size_t index = 0; index < ports.size(); ++index) {
        asio::co_spawn(executor, probeHTTP(static_cast<std::uint16_t>(ports[index].port)),
                       [answers, index](std::exception_ptr, HTTPProbe probe) {
                           // The channel has room for one message per probe and each probe sends
                           // one, so this never has to wait for a reader. A probe that ended with
                           // an exception arrives as a default HTTPProbe and is still counted by
                           // the loop below.
                           answers->try_send(boost::system::error_code{}, index, std::move(probe));
                       });
    }
    // Answers come in the order the probes finish, so the index, not the loop counter, says which
    // record one belongs to.
    for (std::size_t received = 0; received < ports.size(); ++received) {
        auto [index, probe] = co_await answers->async_receive(asio::use_awaitable);
        PortInfo& port = ports[index];
        port.isHTTP = probe.answered;
        // A label already derived from the command name stays; the headers matter just for ports
        // without one.
        if (!port.label)
            port.label = PortInfo::labelFor(port.process, probe.poweredByHeader, probe.serverHeader);
    }
}

std::optional<std::string> headerValue(const http::response_header<>& header, std::string_view name)
{
    // Beast compares field names without regard to case, so "x-powered-by" is found too.
    auto found = header.find(beast::string_view(name.data(), name.size()));
    if (found == header.end())
        return std::nullopt;
    return std::string(found->value());
}

} // namespace

// lsof prints a process's 'p' and 'c' lines once, ahead of its sockets, so both values are carried
// over to the 'n' lines that follow. "p41", "cnode", "n*:3000", "n[::1]:3000" gives one record for
// port 3000 and the process set {41}.
ListeningSockets parseListeningSockets(std::string_view lsofOutput, std::int64_t ownPid)
{
    ListeningSockets sockets;
    std::int64_t pid = 0;
    std::string command;
    forEachField(lsofOutput, [&](char field, std::string_view value) {
        if (field == 'p') {
            // An unreadable process number becomes 0, which processesInFolder never returns, so a
            // port holding it fails the folder test.
            pid = decimal(value).value_or(0);
            return;
        }
        if (field == 'c') {
            command = value;
            return;
        }
        if (field != 'n')
            return;
        std::optional<std::int64_t> port = acceptedPort(value);
        if (!port)
            return;
        // Counted before the exclusions below, so that an excluded process sharing the port still
        // takes part in the folder test.
        sockets.pidsByPort[*port].insert(pid);
        // The first socket to pass all three tests owns the record. If an excluded process comes
        // first on a port, a later one can still supply it.
        if (contains(excludedCommands, command) || pid == ownPid || sockets.ports.count(*port))
            return;
        sockets.ports[*port] = PortInfo{*port, command, pid, PortInfo::labelFor(command, std::nullopt, std::nullopt), false};
    });
    return sockets;
}

std::set<std::int64_t> processesInFolder(std::string_view lsofOutput, const std::filesystem::path& root)
{
    std::set<std::int64_t> qualified;
    if (root == "/")
        return qualified;
    const std::string rootText = root.string();
    std::int64_t pid = 0;
    forEachField(lsofOutput, [&](char field, std::string_view value) {
        if (field == 'p') {
            pid = decimal(value).value_or(0);
            return;
        }
        if (field != 'n' || pid < 1)
            return;
        std::error_code error;
        // Both sides are compared with links resolved; a folder that cannot be resolved does not
        // qualify its process.
        std::string path = std::filesystem::weakly_canonical(std::filesystem::path(value), error).string();
        if (error)
            return;
        // The added slash keeps "/work/app2" from counting as inside "/work/app".
        if (path == rootText || path.starts_with(rootText + "/"))
            qualified.insert(pid);
    });
    return qualified;
}

// Errors come back as values through noThrow, and a failed or late step ends in a default
// HTTPProbe, the same result as a port that does not speak HTTP.
asio::awaitable<HTTPProbe> probeHTTP(std::uint16_t port)
{
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // Set once and never renewed, so a server that connects quickly but answers slowly still runs
    // into the same deadline.
    stream.expires_after(probeTimeout);
    auto [connectError] = co_await stream.async_connect({asio::ip::address_v4::loopback(), port}, noThrow);
    if (connectError)
        co_return HTTPProbe{};
    http::request<http::empty_body> request{http::verb::head, "/", 11};
    // HTTP/1.1 requires a Host header; a server may reject the request without it.
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    auto [writeError, written] = co_await http::async_write(stream, request, noThrow);
    if (writeError)
        co_return HTTPProbe{};
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true); // The answer to HEAD has no body, whatever its length header says.
    auto [readError, read] = co_await http::async_read_header(stream, buffer, parser, noThrow);
    if (readError)
        co_return HTTPProbe{};
    const auto& header = parser.get().base();
    co_return HTTPProbe{true, headerValue(header, "X-Powered-By"), headerValue(header, "Server")};
}

asio::awaitable<std::vector<PortInfo>> listeningPorts(std::optional<std::filesystem::path> folder)
{
    std::optional<std::filesystem::path> lsof = lsofPath();
    if (!lsof)
        co_return std::vector<PortInfo>{};
    ListeningSockets sockets = co_await listSockets(*lsof);
    std::vector<PortInfo> ports;
    // The map is ordered by port, which gives the ascending result. Moving the records out leaves
    // `pidsByPort` intact, and the folder test needs just that.
    for (auto& [port, info] : sockets.ports)
        ports.push_back(std::move(info));
    // Narrowing comes before probing, so servers outside the folder receive no request.
    if (folder)
        ports = co_await keepPortsInFolder(*lsof, std::move(ports), sockets, *folder);
    co_await probeAll(ports);
    co_return ports;
}

asio::awaitable<std::vector<PortInfo>> listeningPortsOf(std::set<std::int64_t> processes)
{
    std::optional<std::filesystem::path> lsof = lsofPath();
    if (!lsof)
        co_return std::vector<PortInfo>{};
    ListeningSockets sockets = co_await listSockets(*lsof);
    std::vector<PortInfo> ports;
    for (auto& [port, info] : sockets.ports)
        if (processes.contains(info.pid))
            ports.push_back(std::move(info));
    co_await probeAll(ports);
    co_return ports;
}

} // namespace Ambrel::Support
