#pragma once

#include "Platform/Async.hpp"
#include "Platform/Desktop/FreedesktopFileRevealer.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace Ambrel::Execution {

// What the Proxy environment setup asks an open panel for.
struct OpenPanelRequest {
    enum class Kind {
        VMArchive,   // a file ending in ".tvm", else any plain file
        Application, // an application bundle; folders cannot be chosen
        DiskImage,   // a disk image file
    };
    Kind kind = Kind::VMArchive;
    // The text of the panel's confirming button.
    std::string prompt;
    // Where the panel opens; empty leaves the choice to the panel.
    std::filesystem::path startFolder;
};

// The open panels and the file manager of the Proxy environment setup. Called on the main
// strand, which a panel never holds while it is open.
class ProxyEnvironmentPanels {
public:
    virtual ~ProxyEnvironmentPanels() = default;

    // Completes once the panel has closed: the chosen item, or nothing when it was cancelled.
    virtual asio::awaitable<std::optional<std::filesystem::path>> choose(OpenPanelRequest request) = 0;
    // Shows the item in the file manager; failures are not reported.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

// The panels of a program without windows: every panel is cancelled; a reveal goes to the
// desktop's file manager.
class DesktopProxyEnvironmentPanels final : public ProxyEnvironmentPanels {
public:
    asio::awaitable<std::optional<std::filesystem::path>> choose(OpenPanelRequest request) override;
    void reveal(const std::filesystem::path& item) override;

private:
    Platform::Desktop::FreedesktopFileRevealer revealer_;
};

} // namespace Ambrel::Execution
