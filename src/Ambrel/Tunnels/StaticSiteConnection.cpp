#include "Ambrel/Tunnels/StaticSiteConnection.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Platform/Desktop/FileType.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/file_posix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <chrono>

namespace Ambrel::Tunnels {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
namespace fs = std::filesystem;
using Platform::noThrow;
using Platform::OpenedEntry;
using Platform::UniqueFd;
using tcp = asio::ip::tcp;

constexpr std::size_t maxHeadBytes = 64 * 1024;
constexpr std::array<std::string_view, 11> textExtensions{
    "html", "htm", "css", "js", "mjs", "json", "txt", "md", "svg", "xml", "csv"};
constexpr std::array<std::string_view, 3> dependencyFolders{"node_modules", "venv", "Pods"};
constexpr std::array<std::string_view, 2> loopbackAddresses{"127.0.0.1", "[::1]"};
constexpr auto pathCharacters = urls::pchars + '/';
constexpr std::string_view plainText = "text/plain";
constexpr std::string_view utf8Text = "text/plain; charset=utf-8";
constexpr std::string_view htmlText = "text/html; charset=utf-8";

template <typename Container>
bool contains(const Container& container, std::string_view value)
{
    return std::find(container.begin(), container.end(), value) != container.end();
}

std::string_view standard(boost::core::string_view text)
{
    return {text.data(), text.size()};
}

// Hidden names (also ".."), dependency folders and bytes no file name holds.
bool hasRefusedSegment(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos)
        return true;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment.starts_with('.') || contains(dependencyFolders, segment))
            return true;
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return false;
}

// The path inside `root` that a decoded request path names, links resolved; absent when it is
// refused, leads outside the folder or names nothing. "" is the folder itself.
std::optional<fs::path> resolveInside(std::string_view requestPath, const fs::path& root)
{
    if (hasRefusedSegment(requestPath))
        return std::nullopt;
    const std::string_view relative = requestPath.substr(std::min(requestPath.find_first_not_of('/'), requestPath.size()));
    std::error_code error;
    std::string candidate = fs::weakly_canonical(root / relative, error).string();
    if (error)
        return std::nullopt;
    if (candidate.size() > 1 && candidate.ends_with('/'))
        candidate.pop_back();
    std::string rootText = root.string();
    std::string inner;
    if (candidate != rootText) {
        if (!rootText.ends_with('/'))
            rootText += '/';
        if (!candidate.starts_with(rootText))
            return std::nullopt;
        inner = candidate.substr(rootText.size());
    }
    // A link inside the folder may not lead into a hidden or dependency folder either.
    if (hasRefusedSegment(inner) || !fs::exists(candidate, error))
        return std::nullopt;
    return fs::path(inner);
}

// Opens the resolved path following no link, so a component swapped for a link after
// resolving cannot lead elsewhere. Only a regular file or a folder opens.
std::optional<OpenedEntry> openInside(const fs::path& root, const fs::path& inner)
{
    const UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return std::nullopt;
    return Platform::openEntryBeneath(folder.get(), inner.empty() ? fs::path(".") : inner);
}

// The decoded path of a request target; the query does not matter.
std::string requestPath(std::string_view target)
{
    const std::size_t question = target.find('?');
    const std::string_view before = target.substr(0, question);
    const std::string_view after = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    const std::string_view path = !before.empty() ? before : !after.empty() ? after : "/";
    auto encoded = urls::make_pct_string_view(path);
    return encoded ? encoded->decode() : std::string(path);
}

// Pages of a served project must not be readable by other web sites that rebind their name
// to this computer, so only the loopback names are served, on any port.
bool isLoopbackHost(std::string_view host)
{
    std::string_view name = host;
    std::string_view rest;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        rest = host.substr(colon);
    }
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        if (rest.front() != ':' || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
    }
    return contains(loopbackAddresses, name) || beast::iequals(name, "localhost");
}

// A head that arrived whole but that the parser refuses; anything else ends unanswered.
bool isMalformedHead(const boost::system::error_code& error)
{
    if (error.category() != http::make_error_code(http::error::bad_method).category())
        return false;
    return error != http::error::header_limit && error != http::error::end_of_stream
        && error != http::error::partial_message && error != http::error::need_more
        && error != http::error::buffer_overflow;
}

// An accepted connection, and the deadline by which its client must next send or take
// something. Its tasks share the connection's strand.
struct Connection {
    Connection(tcp::socket accepted, StaticSiteLimits connectionLimits)
        : socket(std::move(accepted))
        , limits(connectionLimits)
        , watchdog(socket.get_executor())
    {
    }

    // The client's next step must come within `limit`. A later deadline leaves the timer alone.
    void expectWithin(std::chrono::milliseconds limit)
    {
        deadline = std::chrono::steady_clock::now() + limit;
        if (deadline < watchdog.expiry())
            watchdog.expires_at(deadline);
    }

    tcp::socket socket;
    StaticSiteLimits limits;
    asio::steady_timer watchdog;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool finished = false;
};

// A reset rather than an orderly end: what a silent client has not taken is dropped at once
// instead of staying queued in the kernel for it.
void cutOff(tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// Cuts the connection off when its deadline passes before it has finished. Progress moves the
// deadline later without touching the timer, which is set again when it wakes too early; an
// earlier deadline or the end of the work cancels the wait.
asio::awaitable<void> watch(Connection& connection)
{
    while (!connection.finished) {
        connection.watchdog.expires_at(connection.deadline);
        co_await connection.watchdog.async_wait(noThrow);
        if (!connection.finished && std::chrono::steady_clock::now() >= connection.deadline) {
            cutOff(connection.socket);
            co_return;
        }
    }
}

asio::awaitable<void> finishing(Connection& connection, asio::awaitable<void> work)
{
    // Also when the work throws, so that the watchdog ends with it.
    struct Finish {
        Connection& connection;
        ~Finish()
        {
            connection.finished = true;
            connection.watchdog.cancel();
        }
    } finish{connection};
    co_await std::move(work);
}

// Runs the work of the connection under its watchdog.
asio::awaitable<void> watched(Connection& connection, asio::awaitable<void> work)
{
    using namespace asio::experimental::awaitable_operators;
    co_await (finishing(connection, std::move(work)) && watch(connection));
}

// Writes a piece at a time, so that the idle limit counts from the last piece the client took
// rather than from the start of a long answer.
template <typename Body>
asio::awaitable<void> send(Connection& connection, http::response<Body>& response)
{
    http::response_serializer<Body> serializer(response);
    while (!serializer.is_done()) {
        connection.expectWithin(connection.limits.idleLimit);
        auto [error, count] = co_await http::async_write_some(connection.socket, serializer, noThrow);
        if (error)
            co_return; // The client has gone, or took nothing for too long.
    }
}

http::response_header<> responseHead(http::status status, std::string_view contentType, std::uint64_t length)
{
    http::response_header<> head;
    head.version(11);
    head.result(status);
    head.set(http::field::content_type, contentType);
    head.set(http::field::content_length, std::to_string(length));
    head.set(http::field::cache_control, "no-store");
    head.set(http::field::connection, "close");
    return head;
}

asio::awaitable<void> sendHeadOnly(Connection& connection, http::response_header<> head)
{
    http::response<http::empty_body> response(std::move(head));
    co_await send(connection, response);
}

asio::awaitable<void> sendText(
    Connection& connection, http::status status, std::string_view contentType, std::string_view body, bool headOnly)
{
    auto head = responseHead(status, contentType, body.size());
    if (headOnly) {
        co_await sendHeadOnly(connection, std::move(head));
        co_return;
    }
    http::response<http::string_body> response(std::move(head));
    response.body() = body;
    co_await send(connection, response);
}

asio::awaitable<void> sendFile(Connection& connection, UniqueFd file, std::string_view contentType, bool headOnly)
{
    beast::file_posix opened;
    opened.native_handle(file.release());
    http::file_body::value_type body;
    boost::system::error_code error;
    body.reset(std::move(opened), error);
    if (error) {
        co_await sendText(connection, http::status::not_found, utf8Text, "Not found", headOnly);
        co_return;
    }
    auto head = responseHead(http::status::ok, contentType, body.size());
    if (headOnly) {
        co_await sendHeadOnly(connection, std::move(head));
        co_return;
    }
    http::response<http::file_body> response(std::move(head));
    response.body() = std::move(body);
    co_await send(connection, response);
}

asio::awaitable<void> redirectToFolder(Connection& connection, const std::string& path)
{
    http::response<http::empty_body> response(http::status::permanent_redirect, 11);
    response.set(http::field::location, urls::encode(path, pathCharacters) + "/");
    response.set(http::field::content_length, "0");
    response.set(http::field::connection, "close");
    co_await send(connection, response);
}

asio::awaitable<void> sendIndex(Connection& connection, const std::string& path, const fs::path& root, bool headOnly)
{
    std::optional<OpenedEntry> index;
    if (auto inner = resolveInside(path + "index.html", root))
        index = openInside(root, *inner);
    if (!index || index->isFolder) {
        co_await sendText(connection, http::status::not_found, plainText, "No index.html in this folder", headOnly);
        co_return;
    }
    co_await sendFile(connection, std::move(index->descriptor), htmlText, headOnly);
}

asio::awaitable<void> answer(Connection& connection, const http::request<http::empty_body>& request, const fs::path& root)
{
    const std::string_view method = standard(request.method_string());
    if (method != "GET" && method != "HEAD") {
        co_await sendText(connection, http::status::method_not_allowed, plainText, "Method not allowed", false);
        co_return;
    }
    const bool headOnly = method == "HEAD";
    if (!isLoopbackHost(standard(request[http::field::host]))) {
        co_await sendText(connection, http::status::forbidden, utf8Text, "Host not allowed", headOnly);
        co_return;
    }
    const std::string path = requestPath(standard(request.target()));
    const auto inner = resolveInside(path, root);
    auto entry = inner ? openInside(root, *inner) : std::nullopt;
    if (!entry) {
        co_await sendText(connection, http::status::not_found, utf8Text, "Not found", headOnly);
        co_return;
    }
    if (!entry->isFolder) {
        co_await sendFile(connection, std::move(entry->descriptor), staticSiteContentType(*inner), headOnly);
        co_return;
    }
    if (path.ends_with('/'))
        co_await sendIndex(connection, path, root, headOnly);
    else
        co_await redirectToFolder(connection, path);
}

asio::awaitable<void> serveRequest(Connection& connection, const fs::path& root)
{
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxHeadBytes);
    connection.expectWithin(connection.limits.headDeadline);
    auto [error, count] = co_await http::async_read_header(connection.socket, buffer, parser, noThrow);
    if (!error)
        co_await answer(connection, parser.get(), root);
    else if (isMalformedHead(error))
        co_await sendText(connection, http::status::method_not_allowed, plainText, "Method not allowed", false);
}

void closeConnection(tcp::socket& socket)
{
    boost::system::error_code ignored; // The client may be gone already.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

} // namespace

asio::awaitable<void> serveStaticSiteConnection(tcp::socket socket, fs::path root, StaticSiteLimits limits)
{
    Connection connection(std::move(socket), limits);
    co_await watched(connection, serveRequest(connection, root));
    closeConnection(connection.socket);
}

asio::awaitable<void> refuseStaticSiteConnection(tcp::socket socket, StaticSiteLimits limits)
{
    Connection connection(std::move(socket), limits);
    co_await watched(connection,
        sendText(connection, http::status::service_unavailable, utf8Text, "Too many connections", false));
    closeConnection(connection.socket);
}

std::string staticSiteContentType(const fs::path& file)
{
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension = Foundation::UnicodeText::lowercased(extension.substr(1));
    const bool isText = contains(textExtensions, extension);
    const Platform::Desktop::FileType type = Platform::Desktop::FileType::forFileName(file.filename().string());
    if (type.preferredMIMEType)
        return *type.preferredMIMEType + (isText ? "; charset=utf-8" : "");
    return std::string(isText ? utf8Text : "application/octet-stream");
}

} // namespace Ambrel::Tunnels
