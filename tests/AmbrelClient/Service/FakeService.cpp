/*
 * Runs a Node server as a child process for the length of an object's life and talks to it over
 * HTTP or HTTPS. The constructor starts the process, learns the port from its first output line
 * and only then builds the HTTP session, since addresses and calls need that port. The other
 * operations go through one blocking JSON call, and the request filters work on what it returns.
 */
#include "AmbrelClient/Service/FakeService.hpp"

#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>


namespace TestSupport {

namespace {

// Reads the server's first line, "listening <port>".
unsigned short readPort(int output)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A line may arrive in pieces, so bytes gather until a line end shows up. Polling for 100 ms
    // at a time lets the 20 second deadline be checked between waits.
    while (line.find('\n') == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("The fake service did not start: " + line);
        pollfd ready{output, POLLIN, 0};
        ::poll(&ready, 1, 100);
        char buffer[256];
        const ssize_t count = ::read(output, buffer, sizeof buffer);
        // Zero bytes mean the process closed its output, so waiting longer is pointless; a
        // negative count just leads to another round.
        if (count == 0)
            throw std::runtime_error("The fake service ended before it listened: " + line);
        if (count > 0)
            line.append(buffer, static_cast<std::size_t>(count));
    }
    if (line.rfind("listening ", 0) != 0)
        throw std::runtime_error("The fake service said: " + line);
    // The prefix is 10 characters long: "listening 8790\n" leaves "8790\n", and stoi stops at the
    // line end.
    return static_cast<unsigned short>(std::stoi(line.substr(10)));
}

} // namespace

FakeService::FakeService(std::optional<TLS> tls)
    : tls_(std::move(tls))
{
    Platform::ChildProcessOptions options;
    options.executable = "/usr/bin/env";
    options.arguments = {"node", localServicePath("server.js").string(), "--test"};
    if (tls_)
        options.arguments.insert(options.arguments.end(),
            {"--cert", tls_->certificate.string(), "--key", tls_->key.string()});
    // The input must be a pipe, because closing it is how the destructor tells the service to end.
    options.standardInput = Platform::ChildStream::Pipe;
    options.standardError = Platform::ChildStream::Inherit;
    process_ = std::make_unique<Platform::ChildProcess>(options);
    port_ = readPort(process_->output().get());
    http_ = std::make_shared<Platform::HTTPSession>(
        tls_ ? std::optional<std::filesystem::path>(tls_->authority) : std::nullopt);
}

FakeService::~FakeService()
{
    // A killed service would leave its Git repositories in the temporary folder; at the end of
    // its input it removes them and exits.
    process_->input().reset();
    // Waiting comes after the input is closed; the other way round, both sides would wait for each
    // other.
    process_->wait();
}

std::string FakeService::address(const std::string& host) const
{
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

nlohmann::json FakeService::call(
    const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body)
{
    Platform::HTTPRequest request;
    request.method = method;
    request.secure = tls_.has_value();
    request.host = tls_ ? "localhost" : "127.0.0.1";
    request.port = std::to_string(port_);
    request.target = path;
    if (body) {
        request.body = body->dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    // A context of its own makes the call synchronous: run() returns once the coroutine is done,
    // so get() finds the answer ready or rethrows what the request threw.
    boost::asio::io_context context;
    auto answer = boost::asio::co_spawn(context, http_->perform(request), boost::asio::use_future);
    context.run();
    const auto response = answer.get();
    // Any status but 200 is an error here, other 2xx codes included, and a 200 must carry JSON or
    // the parse throws.
    if (response.status != 200)
        throw std::runtime_error("The fake service answered " + std::to_string(response.status) + ": " + response.body);
    return nlohmann::json::parse(response.body);
}

void FakeService::setTokenLifetimes(double access, double refresh)
{
    call("POST", "/_fake/config", nlohmann::json{{"accessLifetime", access}, {"refreshLifetime", refresh}});
}

nlohmann::json FakeService::signedInAccount(const std::string& email)
{
    return call("POST", "/_fake/accounts", nlohmann::json{{"email", email}, {"password", "secret"}});
}

void FakeService::script(const nlohmann::json& script) { call("POST", "/_fake/script", script); }

nlohmann::json FakeService::requests()
{
    // Programs that list this machine's web servers, other tests among them, knock with HEAD /;
    // this system never sends that to the service.
    auto made = nlohmann::json::array();
    // Both parts must match for an entry to be dropped: HEAD on another path stays, and so does
    // GET /.
    for (const auto& request : call("GET", "/_fake/requests"))
        if (request["method"] != "HEAD" || request["path"] != "/")
            made.push_back(request);
    return made;
}

nlohmann::json FakeService::requests(const std::string& method, const std::string& path)
{
    // Starting from an array rather than null gives an empty list when nothing matches.
    auto matching = nlohmann::json::array();
    for (const auto& request : requests())
        if (request["method"] == method && request["path"] == path)
            matching.push_back(request);
    return matching;
}

} // namespace TestSupport

