/*
 * Reveals paths on a private session bus, once with a fake file manager there and once without. In
 * the first case the request goes over the bus as a file URI; in the second the xdg-open script in
 * the folder given to the revealer is run. Both helpers write what they received to a file, which
 * firstLine polls for.
 */
#include "Platform/Desktop/FreedesktopFileRevealer.hpp"

#include "Platform/ChildProcess.hpp"
#include "PrivateBus.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

using Platform::Desktop::FreedesktopFileRevealer;
namespace fs = std::filesystem;

namespace {

// The text of a file once it holds a whole line; empty when none came within the patience.
std::string firstLine(const fs::path& file)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(file)) {
            const std::string text = TestSupport::readFile(file);
            // The file can exist before its writer has finished, so text without a newline is not
            // accepted yet.
            if (text.find('\n') != std::string::npos)
                return text.substr(0, text.find('\n'));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

} // namespace

TEST(FreedesktopFileRevealer, AFileManagerOnTheBusIsAskedToShowTheItem)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::Session);
    TestSupport::TemporaryFolder folder;
    const fs::path record = folder.path() / "shown";
    Platform::ChildProcess manager(Platform::ChildProcessOptions{"/usr/bin/python3",
        {TestSupport::fixturePath("fake_file_manager.py").string(), record.string()}, std::nullopt, std::nullopt,
        Platform::ChildStream::Pipe, Platform::ChildStream::Pipe, Platform::ChildStream::Inherit});
    // Revealing before the file manager is ready could find none on the bus.
    TestSupport::readUntil(manager.output().get(), "ready\n");

    FreedesktopFileRevealer revealer(folder.path().string());
    revealer.reveal("/data/Ambrel Client/100%");
    // In the URI the space becomes %20 and the percent sign %25, while the slashes stay.
    EXPECT_EQ(firstLine(record), "file:///data/Ambrel%20Client/100%25");
}

TEST(FreedesktopFileRevealer, WithoutAFileManagerTheFolderOpens)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::Session);
    TestSupport::TemporaryFolder folder;
    const fs::path opener = folder.path() / "xdg-open";
    // Appends its first argument to a file beside the script, so the test finds it without any
    // setting.
    TestSupport::writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    fs::permissions(opener, fs::perms::owner_all);

    FreedesktopFileRevealer revealer(folder.path().string());
    revealer.reveal("/data/AmbrelClient");
    // The fallback opens the parent of /data/AmbrelClient, not the item itself.
    EXPECT_EQ(firstLine(folder.path() / "opened"), "/data");
}
