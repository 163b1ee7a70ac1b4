#pragma once

#include "Platform/ChildProcess.hpp"
#include "TestSupport.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace TestSupport {

// The loopback git remote of tests/fixtures/git_http_remote.py: repositories below `root`,
// reached at url(name) with the bearer token, made with branch "main" on first use, each with
// the pre-receive hook when one is given. Stops with its owner.
class GitHttpRemote {
public:
    GitHttpRemote(const std::filesystem::path& root, const std::string& token,
        const std::optional<std::filesystem::path>& preReceiveHook = std::nullopt)
        : root_(root)
        , child_(options(root, token, preReceiveHook))
    {
        port_ = std::stoi(readUntil(child_.output().get(), "\n"));
    }

    std::string url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/v1/git/" + name;
    }

    // The bare repository behind url(name).
    std::filesystem::path repository(const std::string& name) const { return root_ / name; }

private:
    static Platform::ChildProcessOptions options(const std::filesystem::path& root, const std::string& token,
        const std::optional<std::filesystem::path>& preReceiveHook)
    {
        std::filesystem::create_directories(root);
        Platform::ChildProcessOptions options{.executable = "/usr/bin/python3",
            .arguments = {fixturePath("git_http_remote.py").string(), root.string(), token}};
        if (preReceiveHook)
            options.arguments.push_back(preReceiveHook->string());
        options.standardError = Platform::ChildStream::Inherit;
        return options;
    }

    std::filesystem::path root_;
    Platform::ChildProcess child_;
    int port_ = 0;
};

} // namespace TestSupport
