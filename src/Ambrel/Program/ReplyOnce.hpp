#pragma once

#include <functional>

namespace Ambrel::Program {

// The single answer to one request to quit: the first reply lets the program end, later
// ones do nothing. Used on the main strand only.
class ReplyOnce {
public:
    explicit ReplyOnce(std::function<void()> terminate);

    void reply();
    bool done() const { return done_; }

private:
    std::function<void()> terminate_;
    bool done_ = false;
};

} // namespace Ambrel::Program
