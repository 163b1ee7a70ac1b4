/*
 * Fetches one pinned archive over https into memory, checks its size and digest, and only then
 * writes it to disk. secureAddress vets the first address and, through redirectTarget, each later
 * one, so an address that is not https ends the loop without a request. The response is compared
 * with the release before writeArchive runs; an archive that fails the check leaves no file
 * behind.
 */
#include "Ambrel/Execution/ProxyEnvironmentDownload.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/HTTPSession.hpp"
#include "Platform/SHA256.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>

namespace Ambrel::Execution {

using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
namespace urls = boost::urls;

namespace {

// Five redirects allow six requests in all; a sixth redirect is no longer followed and fails as a
// status other than 200.
constexpr int maxTartRedirects = 5;

RPCErrorInfo tartDownloadFailed()
{
    return {Code::Unavailable, "Tart download failed. Try again later or use the official installation guide."};
}

RPCErrorInfo tartChecksumMismatch()
{
    return {Code::Forbidden,
        "The downloaded Tart release does not match its pinned checksum. Nothing was installed. Use the official "
        "installation guide."};
}

// The address when it is an absolute https URL with a host; a download goes nowhere else.
std::optional<urls::url> secureAddress(std::string_view text)
{
    auto parsed = urls::parse_uri(text);
    if (!parsed || parsed->scheme_id() != urls::scheme::https || parsed->encoded_host().empty())
        return std::nullopt;
    // The parsed view points into the caller's text; this copy owns its characters and outlives
    // the response header it came from.
    return urls::url(*parsed);
}

// Where a redirect leads, resolved against the address that answered it.
std::optional<urls::url> redirectTarget(const urls::url& from, std::string_view location)
{
    // A relative Location is allowed: "c.tar.gz" answered from "/a/b.tar.gz" becomes
    // "/a/c.tar.gz". The result goes through secureAddress again, which refuses a step down to
    // http.
    auto reference = urls::parse_uri_reference(location);
    if (!reference)
        return std::nullopt;
    urls::url resolved;
    if (!urls::resolve(from, *reference, resolved))
        return std::nullopt;
    return secureAddress(resolved.buffer());
}

Platform::HTTPRequest tartReleaseRequest(const urls::url& address, std::uint64_t size)
{
    Platform::HTTPRequest request;
    request.method = "GET";
    // An IP address has no host name, so its address text is used.
    request.host = address.host_name().empty() ? std::string(address.host_address()) : std::string(address.host_name());
    request.port = address.has_port() ? std::string(address.port()) : "443";
    request.target = address.encoded_target().empty() ? "/" : std::string(address.encoded_target());
    request.timeout = std::chrono::seconds(60);
    // Keeps a longer body from being held in memory; it is reported as body_limit, which
    // downloadTartRelease turns into the checksum error.
    request.bodyLimit = size;
    return request;
}

bool isRedirect(unsigned status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void writeArchive(const std::filesystem::path& destination, std::string_view bytes)
{
    // O_EXCL makes the call fail when something lies at the destination, so no file there is
    // overwritten and no link followed.
    const int descriptor = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "Could not write " + destination.string());
    while (!bytes.empty()) {
        // May take only part of the bytes: of 10, perhaps 4 are written, and the loop goes on with
        // the other 6.
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Saved before close, which may change errno.
            const int failure = errno;
            ::close(descriptor);
            throw std::system_error(failure, std::generic_category(), "Could not write " + destination.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(descriptor);
}

bool matchesRelease(std::string_view bytes, const TartRelease& release)
{
    if (bytes.size() != release.size)
        return false;
    const auto digest = Platform::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return Foundation::UnicodeText::lowercased(release.sha256) == Foundation::hexText(digest);
}

} // namespace

asio::awaitable<void> downloadTartRelease(Platform::HTTPSession& http, TartRelease release,
                                          std::filesystem::path destination)
{
    auto address = secureAddress(release.url);
    for (int redirects = 0; address; ++redirects) {
        Platform::HTTPResponse response;
        try {
            auto exchange = http.perform(tartReleaseRequest(*address, release.size));
            response = co_await std::move(exchange);
        } catch (const Platform::HTTPTransportError& error) {
            // An archive longer than pinned is not the pinned one; the rest stops nothing less.
            if (error.code() == boost::beast::http::error::body_limit)
                throw tartChecksumMismatch();
            throw;
        }
        if (isRedirect(response.status) && redirects < maxTartRedirects) {
            const auto location = response.header("Location");
            // A missing or unusable Location empties the address, which ends the loop and leads to
            // the download error.
            address = location ? redirectTarget(*address, *location) : std::nullopt;
            continue;
        }
        if (response.status != 200)
            throw tartDownloadFailed();
        if (!matchesRelease(response.body, release))
            throw tartChecksumMismatch();
        writeArchive(destination, response.body);
        co_return;
    }
    throw tartDownloadFailed();
}

} // namespace Ambrel::Execution
