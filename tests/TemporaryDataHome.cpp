// Linked into every test program: what the code under test keeps in the user's data folder goes
// to a folder of this process's own. The test processes run side by side, and one that removed
// or emptied a shared folder failed the others; none writes to the real home either.

#include "TestSupport.hpp"

#include <cstdlib>

namespace {

const TestSupport::TemporaryFolder& temporaryDataHome()
{
    static const TestSupport::TemporaryFolder folder;
    return folder;
}

[[maybe_unused]] const bool dataHomeSet = ::setenv("XDG_DATA_HOME", temporaryDataHome().path().c_str(), 1) == 0;

} // namespace
