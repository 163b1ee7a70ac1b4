/*
 * Loads the sign-in file under a size limit and picks its fields out of the JSON. Only the token
 * is required; the other fields stay empty when they are missing or of another kind.
 */
#include "Ambrel/Schedule/ClaudeCredentials.hpp"

#include "Ambrel/Schedule/UsageLogs.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/UniqueFd.hpp"

#include <cstddef>

namespace Ambrel::Schedule {

namespace {

// Claude Code's file holds a few tokens; anything much larger is not its file.
constexpr std::size_t credentialsFileLimit = 64 * 1024;

// A missing member and one that is not text both give nothing.
std::optional<std::string> credentialText(const Foundation::JSONValue& object, std::string_view key)
{
    const auto member = object[key];
    return member ? member->stringValue() : std::nullopt;
}

} // namespace

std::optional<ClaudeCredentials> ClaudeCredentials::parse(std::string_view json)
{
    const auto document = UsageLogs::parsedLine(json);
    const auto oauth = document ? (*document)["claudeAiOauth"] : std::nullopt;
    if (!oauth)
        return std::nullopt;
    auto token = credentialText(*oauth, "accessToken");
    if (!token)
        return std::nullopt;
    ClaudeCredentials credentials{std::move(*token), std::nullopt, credentialText(*oauth, "subscriptionType"),
        credentialText(*oauth, "rateLimitTier")};
    // An expiry that is not a number leaves the field unset without rejecting the sign-in;
    // 1700000000000 becomes 1700000000 seconds.
    if (const auto expiry = (*oauth)["expiresAt"]; expiry && expiry->doubleValue())
        credentials.expiresAt = Foundation::Date::fromMillisecondsSince1970(*expiry->doubleValue());
    return credentials;
}

std::optional<ClaudeCredentials> ClaudeCredentials::read(const std::filesystem::path& home)
{
    const auto opened = Platform::openRegularFile(file(home), Platform::LastLink::Refuse);
    // The size is checked before reading, so an oversized file costs no read.
    if (!opened || static_cast<std::size_t>(opened->size) > credentialsFileLimit)
        return std::nullopt;
    // Asks for one byte beyond the limit: a file that grew after it was opened then gives 65537
    // bytes and is refused below, instead of being parsed cut short.
    const std::string text = Platform::readAt(opened->descriptor.get(), 0, credentialsFileLimit + 1);
    if (text.size() > credentialsFileLimit)
        return std::nullopt;
    return parse(text);
}

std::filesystem::path ClaudeCredentials::file(const std::filesystem::path& home)
{
    return home / ".claude" / ".credentials.json";
}

} // namespace Ambrel::Schedule
