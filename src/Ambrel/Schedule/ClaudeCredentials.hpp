#pragma once

#include "Foundation/Date.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Schedule {

// Claude Code's own sign-in, as it keeps it in "~/.claude/.credentials.json". Read only; the
// token is another program's secret and never leaves this process except to Anthropic.
struct ClaudeCredentials {
    std::string accessToken;
    std::optional<Foundation::Date> expiresAt;
    // The subscription kind and rate-limit tier as Claude Code stores them.
    std::optional<std::string> subscription;
    std::optional<std::string> tier;

    bool operator==(const ClaudeCredentials&) const = default;

    // The sign-in of the credentials JSON: "claudeAiOauth" with a text "accessToken"; an
    // "expiresAt" that is a number of milliseconds since 1970, and a text "subscriptionType"
    // and "rateLimitTier", each when present in that kind. Nothing for text that is not JSON or
    // lacks the token.
    static std::optional<ClaudeCredentials> parse(std::string_view json);

    // The sign-in kept under the home folder. Nothing when the file is missing, is a link or
    // anything but a regular file, is larger than 64 KiB, cannot be read, or does not parse.
    static std::optional<ClaudeCredentials> read(const std::filesystem::path& home);

    // Where Claude Code keeps its sign-in under the home folder.
    static std::filesystem::path file(const std::filesystem::path& home);
};

} // namespace Ambrel::Schedule
