// Reads arbitrary bytes as what git and the remote write to standard error, and as a private
// source index and a tree listing, and checks what history sync makes of them: a failure detail
// never shows the token, progress stays within 0...100 of its line, and the index and tree
// readers only ever refuse with their own errors and accept only what sync can carry.
#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"
#include "AmbrelClient/HistorySync/Git/GitRunner.hpp"
#include "AmbrelClient/HistorySync/Git/GitTreeListing.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool isTokenCharacter(char character)
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
        || (character >= '0' && character <= '9') || character == '-' || character == '_' || character == '.';
}

void checkDetail(std::string_view standardError, std::string_view tokenBytes)
{
    std::string token;
    for (const char character : tokenBytes) {
        if (isTokenCharacter(character))
            token.push_back(character);
    }
    const std::string detail = AmbrelClient::GitRunner::failureDetail(standardError, token);
    if (detail.empty() || !Foundation::UnicodeText::isValidUTF8(detail))
        std::abort();
    // Longer than "[redacted]", a token of these characters cannot be made from the replacement.
    if (token.size() > 10 && detail.find(token) != std::string::npos)
        std::abort();
    if (Foundation::UnicodeText::characterCount(detail) > 600)
        std::abort();
}

void checkProgress(std::string_view standardError)
{
    std::size_t start = 0;
    while (start <= standardError.size()) {
        const std::size_t end = std::min(standardError.find_first_of("\r\n", start), standardError.size());
        const auto progress = AmbrelClient::GitRunner::transferProgress(standardError.substr(start, end - start));
        if (progress && (!progress->completed || *progress->completed < 0 || progress->total != 100))
            std::abort();
        start = end + 1;
    }
}

void checkIndex(std::string_view index)
{
    try {
        for (const auto& [path, entry] : AmbrelClient::GitHistoryRecords::readSourceIndex(index)) {
            if (path.find('\0') != std::string::npos || entry.mode.empty() || entry.oid.empty())
                std::abort();
        }
    } catch (const AmbrelProtocol::RPCErrorInfo&) {
        return; // Refusing a malformed index is an answer.
    }
}

void checkTreeListing(std::string_view listing)
{
    try {
        const auto tree = AmbrelClient::GitTreeListing::read(listing);
        if (tree.size() > AmbrelClient::GitTreeListing::maxFiles)
            std::abort();
        for (const auto& [path, entry] : tree) {
            if (path.empty() || path.find('\0') != std::string::npos || (entry.mode != "100644" && entry.mode != "100755"))
                std::abort();
        }
    } catch (const AmbrelProtocol::RPCErrorInfo&) {
        return; // Refusing a history is an answer.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte says how many of the next bytes make the token.
    const std::size_t tokenLength = input.empty() ? 0 : std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const std::string_view token = input.substr(input.empty() ? 0 : 1, tokenLength);
    const std::string_view rest = input.substr(std::min(input.size(), 1 + tokenLength));
    checkDetail(rest, token);
    checkProgress(rest);
    checkIndex(input);
    checkTreeListing(input);
    return 0;
}
