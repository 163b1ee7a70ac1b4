#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Ambrel::Tunnels {

// The log of a preview: command lines, the tails of command outputs and the output its
// services stream. Streamed output keeps it within `maxCharacters` user-perceived characters:
// past that, only the last `keptCharacters` stay.
class PreviewLog {
public:
    static constexpr std::size_t maxCharacters = 30000;
    static constexpr std::size_t keptCharacters = 20000;

    // Appends without cutting.
    void append(std::string_view text);
    // Appends a chunk a service wrote, then cuts when the log has grown too long.
    void appendOutput(std::string_view chunk);

    const std::string& text() const { return text_; }
    std::size_t characterCount() const { return characters_; }

private:
    std::string text_;
    // The user-perceived characters of text_, kept up to date by each append.
    std::size_t characters_ = 0;
};

} // namespace Ambrel::Tunnels
