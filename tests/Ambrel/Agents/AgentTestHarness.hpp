#pragma once

#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// A temporary machine for the agent catalog: a folder of fake programs that is the whole
// search path of the login-shell environment, an adapters folder, and services over them.
class AgentTestHarness {
public:
    AgentTestHarness()
    {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(adapters());
    }

    std::filesystem::path root() const { return folder_.path(); }
    std::filesystem::path bin() const { return folder_.path() / "bin"; }
    std::filesystem::path adapters() const { return folder_.path() / "adapters"; }
    std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }

    // Writes an executable shell script into the fake search path. Programs there see only
    // this folder on PATH, so scripts call system tools by full path.
    std::filesystem::path addProgram(const std::string& name, const std::string& body) const
    {
        const std::filesystem::path file = bin() / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                               | std::filesystem::perms::group_exec);
        return file;
    }

    void writeFile(const std::string& name, const std::string& content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
    }

    // The adapter executable that npm would have installed.
    void installAdapter(const std::string& bin) const
    {
        std::filesystem::create_directories(adapters() / "node_modules" / ".bin");
        const std::filesystem::path file = adapters() / "node_modules" / ".bin" / bin;
        std::ofstream(file) << "#!/bin/sh\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    Ambrel::Agents::AgentCatalogServices services()
    {
        return {
            .background = context.get_executor(),
            .loginEnvironment =
                [this](std::chrono::duration<double>) {
                    ++logins;
                    return Ambrel::Agents::AgentCatalogServices::Environment{
                        {"PATH", bin().string()}, {"HOME", folder_.path().string()}, {"AMBREL_HOST", "0"}};
                },
            .invalidateEnvironment = [this] { ++invalidations; },
            .localExecutionAllowed = [this] { return localExecutionAllowed; },
            .adaptersFolder = adapters(),
            .defaults = nullptr,
        };
    }

    // Runs the work to its end on the harness's context; rethrows its failure.
    template <typename T>
    T await(asio::awaitable<T> work)
    {
        std::optional<T> result;
        std::exception_ptr failure;
        bool done = false;
        asio::co_spawn(context, std::move(work), [&](std::exception_ptr error, T value) {
            failure = error;
            if (!error)
                result = std::move(value);
            done = true;
        });
        runUntil(done);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }

    // Runs void work on a given executor (a registry's strand) to its end.
    template <typename Executor>
    void awaitOn(const Executor& executor, asio::awaitable<void> work)
    {
        std::exception_ptr failure;
        bool done = false;
        asio::co_spawn(executor, std::move(work), [&](std::exception_ptr error) {
            failure = error;
            done = true;
        });
        runUntil(done);
        if (failure)
            std::rethrow_exception(failure);
    }

    void runUntil(const bool& done)
    {
        context.restart();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline)
            context.run_one_for(std::chrono::seconds(1));
        if (!done)
            ADD_FAILURE() << "the work did not end";
    }

    asio::io_context context;
    bool localExecutionAllowed = true;
    int logins = 0;
    int invalidations = 0;

private:
    TestSupport::TemporaryFolder folder_;
};
