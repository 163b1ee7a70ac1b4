/*
 * A pool of one thread runs the writes handed to it, so no two of them ever overlap.
 */
#include "Ambrel/Sessions/SessionFileWriters.hpp"

namespace Ambrel::Sessions {

SessionFileWriters::SessionFileWriters()
    : pool_(1)
{
}

SessionFileWriters::~SessionFileWriters() { join(); }

boost::asio::any_io_executor SessionFileWriters::executor() { return pool_.get_executor(); }

void SessionFileWriters::join() { pool_.join(); }

} // namespace Ambrel::Sessions
