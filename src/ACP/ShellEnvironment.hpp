#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ACP {

// The environment in which agents, probes and tools start: the one the user's login shell
// exports after its start-up files, or the application's own with common tool folders when
// that fails, with the folders of installed Node versions and npm's prefix added to PATH.
// Computed once and kept until invalidate(). Thread-safe.
class ShellEnvironment {
public:
    using Environment = std::map<std::string, std::string>;

    // What the computation reads of this process and user. Tests pass their own.
    struct Host {
        Environment processEnvironment;
        // The home folder the password database gives for the user (not $HOME).
        std::filesystem::path userHome;
        // The user's shell in the password database; empty when unknown.
        std::string passwordShell;

        static Host current();
    };

    explicit ShellEnvironment(Host host);

    // The one instance over this process, created on first use.
    static ShellEnvironment& shared();

    // The cached environment, or a fresh one: the login shell gets `timeout` to print its
    // environment, else the fallback is used. Blocks the caller; never fails. Always holds PATH.
    Environment login(std::chrono::duration<double> timeout);
    // Drops the cached environment; the next login() runs the shell again.
    void invalidate();
    // Variables that every later login() sets over what the shell exported (the display
    // programs open their windows on); an empty map sets none.
    void setOverrides(Environment variables);

    // The executable a command names, looked up as a shell would: a command holding "/" is a
    // path (a leading "~" or "~user" expanded), anything else is searched on the
    // environment's PATH. Nothing when no executable is found.
    static std::optional<std::filesystem::path> which(std::string_view command, const Environment& environment);

    // The shell run: $SHELL when usable, else the password database's shell, else /bin/sh.
    std::string loginShell() const;
    // The shell's output read as an environment: the NAME=VALUE pieces separated by NUL after
    // the first marker, without the shell's own bookkeeping variables. Nothing without a
    // marker or a PATH.
    static std::optional<Environment> parseShellOutput(std::string_view output);
    // The application's environment with common tool folders in front of its PATH.
    Environment fallbackEnvironment() const;
    // `environment` with the existing folders of Node versions, npm's prefix and common tool
    // folders appended to PATH, none twice.
    static Environment addingToolPaths(Environment environment, const std::filesystem::path& home);

    static constexpr std::string_view marker = "__AMBREL_ENV_BEGIN__";

private:
    std::optional<Environment> loginShellEnvironment(std::chrono::duration<double> timeout) const;
    Environment shellStartEnvironment(const std::string& shell) const;
    // `environment` with the overrides set; called with the lock held.
    Environment overridden(Environment environment) const;

    Host host_;
    std::mutex lock_;
    std::optional<Environment> cached_;
    Environment overrides_;
};

} // namespace ACP
