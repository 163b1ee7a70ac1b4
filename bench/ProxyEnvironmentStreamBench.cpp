// A 64 MiB bundle of 64 files copied into a machine's /Applications. Ours: the Xcode stream, tar
// into a pipe and the install script unpacking it behind the fake tart (which runs the script
// on this computer), with its work folder, log, stage and rename. Plain: the shell's own
// "tar -cpf - | tar -xpf -" of the same bundle into a folder. Compare the two bytes-per-second
// figures of one run.
#include "Ambrel/Execution/ProxyEnvironmentStream.hpp"
#include "FakeTart.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr std::size_t fileBytes = 1024 * 1024;
constexpr int fileCount = 64;

// The bundle and the fake machine, made once.
struct StreamBench {
    StreamBench()
    {
        const std::string bytes(fileBytes, 'x');
        for (int index = 0; index < fileCount; ++index)
            TestSupport::writeFile(bundle / "Contents/Resources" / ("part" + std::to_string(index)), bytes);
        const auto tool = bundle / "Contents/Developer/usr/bin/xcodebuild";
        TestSupport::writeFile(tool, "#!/bin/sh\n");
        fs::permissions(tool, fs::perms::owner_all);
    }

    TestSupport::FakeTart tart;
    fs::path bundle = tart.folder() / "host/Bench.app";
};

StreamBench& bench()
{
    static StreamBench shared;
    return shared;
}

void XcodeStream(benchmark::State& state)
{
    auto& setup = bench();
    const auto target = setup.tart.state() / "root/Applications/Bench.app";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
        boost::asio::io_context context;
        auto done = boost::asio::co_spawn(context,
            Ambrel::Execution::ProxyEnvironmentStream::streamIntoVM(
                {setup.bundle, "vm1", setup.tart.tart(), std::nullopt, setup.tart.temporary(), {}}),
            boost::asio::use_future);
        context.run();
        done.get();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes * fileCount));
}

void PlainTarPipe(benchmark::State& state)
{
    auto& setup = bench();
    const auto destination = setup.tart.folder() / "plain";
    const std::string command = "tar -cpf - -C '" + setup.bundle.parent_path().string()
        + "' Bench.app | /usr/bin/tar --no-same-owner -xpf - -C '" + destination.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        fs::create_directories(destination);
        state.ResumeTiming();
        const auto result = Platform::runProcessToCompletion({.executable = "/bin/sh", .arguments = {"-c", command}});
        if (!result.exit || !result.exit->succeeded())
            state.SkipWithError("the plain copy failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes * fileCount));
}

BENCHMARK(XcodeStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainTarPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
