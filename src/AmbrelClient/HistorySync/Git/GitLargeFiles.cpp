/*
 * Turns a file's digest and size into one line of text, computes the id git would give a blob of
 * that line, and reads such a line back. Writing and parsing share the two prefixes, so changing
 * either also changes the blob ids and leaves lines written before unrecognised.
 */
#include "AmbrelClient/HistorySync/Git/GitLargeFiles.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "Platform/CryptoLibraryError.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace AmbrelClient::GitLargeFiles {

namespace {

constexpr std::string_view referencePrefix = "ambrel-large-file sha256:";
constexpr std::string_view sizePrefix = " size:";

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
        [](char character) { return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f'); });
}

} // namespace

bool isByReference(const AmbrelProtocol::SyncFileState& state)
{
    // Both bounds are inclusive.
    return state.size >= minimumBytes && state.size <= AmbrelProtocol::ProjectSyncRules::maxFileBytes;
}

std::string referenceText(const AmbrelProtocol::SyncFileState& state)
{
    return std::string(referencePrefix) + state.sha256 + std::string(sizePrefix) + std::to_string(state.size) + "\n";
}

std::string referenceBlobId(const AmbrelProtocol::SyncFileState& state)
{
    const std::string text = referenceText(state);
    // Git hashes a blob behind a header of its type, length and a NUL. A 64-character digest and
    // an eight-digit size give "blob 104". The NUL is appended as a counted string, since a "\0"
    // literal would add nothing.
    const std::string object = "blob " + std::to_string(text.size()) + std::string(1, '\0') + text;
    std::array<unsigned char, 20> digest{};
    if (EVP_Digest(object.data(), object.size(), digest.data(), nullptr, EVP_sha1(), nullptr) != 1)
        throw Platform::CryptoLibraryError("SHA-1 failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        // High half first: byte 0xA3 becomes "a3".
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
}

std::optional<Reference> parseReference(std::string_view bytes)
{
    if (!bytes.starts_with(referencePrefix) || !bytes.ends_with('\n'))
        return std::nullopt;
    bytes.remove_prefix(referencePrefix.size());
    bytes.remove_suffix(1);
    const std::size_t sizeAt = bytes.find(sizePrefix);
    // A missing size prefix yields npos, so this one comparison rejects it along with digests that
    // are too short or too long.
    if (sizeAt != 64 || !isLowerHex(bytes.substr(0, 64)))
        return std::nullopt;
    Reference reference{std::string(bytes.substr(0, 64)), 0};
    const std::string_view digits = bytes.substr(64 + sizePrefix.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), reference.size);
    // Parsing must use up every character, so "12x" fails; from_chars accepts a minus sign, hence
    // the check for negatives, and reports overflow as an error.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || reference.size < 0)
        return std::nullopt;
    return reference;
}

} // namespace AmbrelClient::GitLargeFiles
