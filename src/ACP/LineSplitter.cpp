/*
 * Turns chunks of any size into complete lines, keeping an unfinished tail in a buffer that the
 * next call continues.
 */
#include "ACP/LineSplitter.hpp"

#include <cstring>

namespace ACP {

namespace {

bool isBlank(std::string_view line)
{
    return line.find_first_not_of(" \r") == std::string_view::npos;
}

} // namespace

std::vector<std::string> LineSplitter::append(std::string_view chunk)
{
    std::vector<std::string> lines;
    std::string_view rest = chunk;
    while (!rest.empty()) {
        const void* found = std::memchr(rest.data(), '\n', rest.size());
        if (!found)
            break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
        // Checked before anything is copied. With a limit of 4, three buffered bytes and a chunk
        // "ab\n" make 5 and throw.
        requireWithinLimit(buffer_.size() + end);
        // Most lines arrive whole in one chunk, so they are cut straight from it.
        if (buffer_.empty()) {
            if (!isBlank(rest.substr(0, end)))
                lines.emplace_back(rest.substr(0, end));
        } else {
            buffer_.append(rest.substr(0, end));
            if (!isBlank(buffer_))
                lines.push_back(std::move(buffer_));
            // Drops a blank line, and gives a moved-from string a known empty state before the
            // next line starts.
            buffer_.clear();
        }
        rest.remove_prefix(end + 1);
    }
    // The unfinished tail counts too, so a stream without line feeds cannot grow the buffer past
    // the limit.
    requireWithinLimit(buffer_.size() + rest.size());
    buffer_.append(rest);
    return lines;
}

void LineSplitter::requireWithinLimit(std::size_t lineBytes) const
{
    if (lineBytes > maxLineBytes_)
        throw LineTooLongError("A line of agent output is longer than " + std::to_string(maxLineBytes_) + " bytes.");
}

} // namespace ACP
