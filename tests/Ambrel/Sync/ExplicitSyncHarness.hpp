#pragma once

#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Foundation/JSONCoding.hpp"
#include "SyncHarness.hpp"
#include "TestSupport.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// What the tests of the explicit transfers share on top of the loopback Proxy harness.
namespace ExplicitSyncHarness {

namespace fs = std::filesystem;
using AmbrelProtocol::RPCErrorInfo;

// Runs the work on the fixture's main strand with a cancellation slot bound, as a view does,
// and returns what it threw; none when it succeeded.
inline asio::awaitable<std::exception_ptr> failureOf(SyncHarness::Fixture& fixture, asio::awaitable<void> work,
    asio::cancellation_signal& cancel)
{
    try {
        co_await asio::co_spawn(
            fixture.main, std::move(work), asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable));
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

// Runs `body` against a Proxy that streams, then against an older one that takes pieces.
inline void forEitherProxy(const std::function<void(bool proxyStreams)>& body)
{
    for (const bool proxyStreams : {true, false}) {
        SCOPED_TRACE(proxyStreams ? "streamed" : "older Proxy");
        body(proxyStreams);
    }
}

// The same bytes, hard to compress, for every run.
inline std::string randomContent(std::size_t size)
{
    std::mt19937 generator(7);
    std::string content(size, '\0');
    for (char& byte : content)
        byte = static_cast<char>(generator());
    return content;
}

// The bindings as the file holds them.
inline std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding> bindingsOnDisk(const Ambrel::Sync::ProjectSynchronizer& synchronizer)
{
    return Foundation::decodeJSON<std::vector<Ambrel::Sync::Bindings::ProjectSyncBinding>>(
        TestSupport::readFile(synchronizer.stateFile()), Foundation::DateForm::ISO8601);
}

// The names of the items in the folder whose name starts with the prefix.
inline std::vector<std::string> itemsStartingWith(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path().filename().string());
    return found;
}

// The regular files beneath the folder, relative to it, and their contents.
inline std::map<std::string, std::string> filesBeneath(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.emplace(entry.path().lexically_relative(folder).string(), TestSupport::readFile(entry.path()));
    return files;
}

} // namespace ExplicitSyncHarness
