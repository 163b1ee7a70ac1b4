#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace Foundation {

// A document or value that does not have the expected shape. what() names the path.
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const std::string& message)
        : std::runtime_error(message)
        , message_(message)
    {
    }
    DecodeError(std::string path, const std::string& message)
        : std::runtime_error(path.empty() ? message : path + ": " + message)
        , path_(std::move(path))
        , message_(message)
    {
    }
    // The same error one level further out: at `segment` of the enclosing value.
    DecodeError within(const std::string& segment) const
    {
        const bool index = !path_.empty() && path_.front() == '[';
        return DecodeError(path_.empty() ? segment : segment + (index ? "" : ".") + path_, message_);
    }
    const std::string& path() const { return path_; }
    const std::string& message() const { return message_; }

private:
    std::string path_;
    std::string message_;
};

// A value that cannot be written (a number that is not finite).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Foundation
