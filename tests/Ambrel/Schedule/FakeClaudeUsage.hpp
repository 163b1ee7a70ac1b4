#pragma once

#include "Ambrel/Schedule/ClaudeUsageClient.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/HTTPSession.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// The usage endpoint of tests/fixtures/claude-usage/fake-usage-server.py over TLS with a test
// authority, scripted and inspected through its control port. Stops with its owner.
class FakeClaudeUsage {
public:
    FakeClaudeUsage()
        : certificates_(makeTestCertificates(folder_.path(), "localhost"))
        , child_(Platform::ChildProcessOptions{.executable = "/usr/bin/python3",
              .arguments = {fixturePath("claude-usage/fake-usage-server.py").string(),
                  certificates_.certificate.string(), certificates_.key.string()},
              .standardError = Platform::ChildStream::Inherit})
    {
        std::istringstream line(readUntil(child_.output().get(), "\n"));
        std::string word;
        line >> word >> usagePort_ >> controlPort_;
        if (word != "listening")
            throw std::runtime_error("The fake usage endpoint did not start");
    }

    // The endpoint under the name its certificate carries.
    Ambrel::Schedule::ClaudeUsageClient::Endpoint endpoint() const
    {
        return {"localhost", std::to_string(usagePort_), certificates_.authority};
    }

    // Appends answers: {"status", "headers": {name: value}, "body", "hold"}.
    void script(const std::vector<nlohmann::json>& answers) { control("POST", "/script", nlohmann::json(answers).dump()); }
    // Lets the held answers go, and every later one at once.
    void release() { control("POST", "/release", "{}"); }
    // The requests so far, {"method", "path", "headers"}, once at least `count` have come.
    nlohmann::json requests(int count = 0)
    {
        return nlohmann::json::parse(control("GET", "/requests?atLeast=" + std::to_string(count), std::nullopt));
    }

private:
    std::string control(std::string method, std::string target, std::optional<std::string> body)
    {
        Platform::HTTPRequest request{.method = std::move(method),
            .secure = false,
            .host = "127.0.0.1",
            .port = std::to_string(controlPort_),
            .target = std::move(target),
            .headers = {},
            .body = std::move(body)};
        boost::asio::io_context context;
        auto answer = boost::asio::co_spawn(context, controlSession_.perform(std::move(request)), boost::asio::use_future);
        context.run();
        return answer.get().body;
    }

    TemporaryFolder folder_;
    TestCertificates certificates_;
    Platform::ChildProcess child_;
    Platform::HTTPSession controlSession_;
    int usagePort_ = 0;
    int controlPort_ = 0;
};

} // namespace TestSupport
