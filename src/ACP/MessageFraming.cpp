/*
 * Wraps one body for the wire. The length counts bytes, not characters: "{}" is preceded by
 * "Content-Length: 2" and an empty line.
 */
#include "ACP/MessageFraming.hpp"

namespace ACP {

std::string frameMessage(std::string_view body, Framing framing)
{
    std::string frame;
    switch (framing) {
    case Framing::Lines:
        frame.reserve(body.size() + 1);
        frame.append(body);
        frame.push_back('\n');
        return frame;
    case Framing::ContentLength:
        frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        frame.append(body);
        return frame;
    }
    return frame;
}

} // namespace ACP
