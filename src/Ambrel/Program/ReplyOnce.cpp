/*
 * Passes the first reply on to a stored callback and swallows the rest.
 */
#include "Ambrel/Program/ReplyOnce.hpp"

namespace Ambrel::Program {

ReplyOnce::ReplyOnce(std::function<void()> terminate)
    : terminate_(std::move(terminate))
{
}

void ReplyOnce::reply()
{
    if (done_)
        return;
    // Set before the call, so a reply made from within terminate_ returns at once.
    done_ = true;
    terminate_();
}

} // namespace Ambrel::Program
