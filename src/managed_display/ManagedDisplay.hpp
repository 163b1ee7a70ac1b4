#pragma once

#include "Platform/ChildProcess.hpp"
#include "Platform/Desktop/XServerRoot.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace managed_display {

// One private X server of 1600 × 1000 for remote viewers, reachable only with the fresh
// cookie written to "xauthority" in its folder, and marked on its root window with our
// process identifier. The server lives exactly as long as this object holds it.
class ManagedDisplay {
public:
    // `folder` receives the authority file; `searchPath` is where Xvfb is looked for.
    ManagedDisplay(std::filesystem::path folder, std::string searchPath);
    ~ManagedDisplay();
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    // Makes sure the display runs and answers, starting it when it does not. On failure
    // answers the reason, a sentence, and holds no server.
    std::optional<std::string> ensureDisplay();
    // The server's display number (":3" is 3); 0 without a display.
    std::uint32_t displayID() const { return server_ ? displayNumber_ : 0; }
    // The running server, for awaiting its end; null without one.
    Platform::ChildProcess* server() { return server_ ? &*server_ : nullptr; }
    // Ends the server and waits for it; nothing without one.
    void stop();

    static constexpr int width = 1600;
    static constexpr int height = 1000;
    // The root property that holds the owner's process identifier.
    static constexpr const char* markProperty = "_AMBREL_MANAGED_DISPLAY";

private:
    bool isOnline();
    std::optional<std::string> startServer(const std::filesystem::path& xvfb, const std::string& cookie);

    std::filesystem::path folder_;
    std::string searchPath_;
    std::optional<Platform::ChildProcess> server_;
    std::uint32_t displayNumber_ = 0;
    // Kept open: the server resets, dropping the mark, once its last client leaves.
    std::unique_ptr<Platform::Desktop::XServerRoot> root_;
};

} // namespace managed_display
