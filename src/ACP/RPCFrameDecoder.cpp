#include "ACP/RPCFrameDecoder.hpp"

#include "ACP/CopilotQuotaError.hpp"
#include "Foundation/UnicodeText.hpp"


#include <charconv>
#include <cstdint>
#include <optional>

namespace ACP {

namespace {

constexpr std::string_view terminator = "\r\n\r\n";
constexpr std::string_view lineBreak = "\r\n";

[[noreturn]] void failInvalidResponse()
{
    throw CopilotQuotaError(CopilotQuotaError::Kind::InvalidResponse);
}

// An optional single sign, then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Parsing the sign with the digits keeps the most negative value in range.
    const std::string signedDigits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

// The length a header line gives, or nothing when the line is not a valid Content-Length.
std::optional<std::int64_t> contentLengthOfLine(std::string_view line)
{
    const auto nameStart = line.find_first_not_of(':');
    if (nameStart == std::string_view::npos)
        return std::nullopt;
    const auto colon = line.find(':', nameStart);
    if (colon == std::string_view::npos || colon + 1 == line.size())
        return std::nullopt;
    const std::string_view name = line.substr(nameStart, colon - nameStart);
    if (Foundation::UnicodeText::lowercased(name) != "content-length")
        return std::nullopt;
    return parseDecimal(Foundation::UnicodeText::trimmed(line.substr(colon + 1), Foundation::UnicodeText::Spaces::Horizontal));
}

std::int64_t contentLengthOfHeader(std::string_view header)
{
    if (!Foundation::UnicodeText::isValidUTF8(header))
        failInvalidResponse();
    std::optional<std::int64_t> length;
    int found = 0;
    while (true) {
        const auto end = header.find(lineBreak);
        if (auto value = contentLengthOfLine(header.substr(0, end))) {
            length = value;
            ++found;
        }
        if (end == std::string_view::npos)
            break;
        header.remove_prefix(end + lineBreak.size());
    }
    if (found != 1)
        failInvalidResponse();
    if (*length < 1 || *length > static_cast<std::int64_t>(RPCFrameDecoder::maxBodyBytes))
        failInvalidResponse();
    return *length;
}

// Whether a terminator arriving later could still end a header of at most maxHeaderBytes:
// the bytes past that size must be the start of a terminator split between chunks.
bool canStillEndHeader(std::string_view buffer)
{
    if (buffer.size() <= RPCFrameDecoder::maxHeaderBytes)
        return true;
    return terminator.starts_with(buffer.substr(RPCFrameDecoder::maxHeaderBytes));
}

} // namespace

std::vector<std::string> RPCFrameDecoder::append(std::string_view chunk)
{
    buffer_.append(chunk);
    std::vector<std::string> bodies;
    std::size_t consumed = 0;
    const auto keepUnconsumed = [&] { buffer_.erase(0, consumed); };
    while (true) {
        const std::string_view rest = std::string_view(buffer_).substr(consumed);
        // A terminator that starts after the longest allowed header fails either way, so the
        // search never looks further.
        const auto headerEnd = rest.substr(0, maxHeaderBytes + terminator.size()).find(terminator);
        if (headerEnd == std::string_view::npos) {
            keepUnconsumed();
            if (!canStillEndHeader(buffer_))
                failInvalidResponse();
            return bodies;
        }
        std::int64_t length = 0;
        try {
            length = contentLengthOfHeader(rest.substr(0, headerEnd));
        } catch (const CopilotQuotaError&) {
            keepUnconsumed(); // The faulty header stays at the front, so later calls fail too.
            throw;
        }
        const std::size_t bodyStart = headerEnd + terminator.size();
        if (rest.size() - bodyStart < static_cast<std::size_t>(length)) {
            keepUnconsumed();
            return bodies;
        }
        bodies.emplace_back(rest.substr(bodyStart, static_cast<std::size_t>(length)));
        consumed += bodyStart + static_cast<std::size_t>(length);
    }
}

} // namespace ACP
