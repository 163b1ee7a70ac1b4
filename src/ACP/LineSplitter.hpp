#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ACP {

// A line of agent output that grew past the splitter's limit.
class LineTooLongError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cuts a byte stream into lines at each line feed (0x0A). Lines holding only spaces and
// carriage returns are dropped; every other line is delivered unchanged, a carriage return
// before the line feed included. A last line without its line feed waits for more bytes.
class LineSplitter {
public:
    static constexpr std::size_t defaultMaxLineBytes = 64 * 1024 * 1024;

    explicit LineSplitter(std::size_t maxLineBytes = defaultMaxLineBytes)
        : maxLineBytes_(maxLineBytes)
    {
    }

    // The complete non-blank lines the chunk finishes, in order. Throws LineTooLongError once
    // a line (without its line feed) holds more than the limit; the splitter is then spent.
    std::vector<std::string> append(std::string_view chunk);

    // Bytes waiting for their line feed.
    std::size_t pendingBytes() const { return buffer_.size(); }

private:
    void requireWithinLimit(std::size_t lineBytes) const;
    std::size_t maxLineBytes_;
    std::string buffer_;
};

} // namespace ACP
