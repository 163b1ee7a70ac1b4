#include "AmbrelProtocol/SyncFileState.hpp"

#include "Foundation/FieldIO.hpp"

#include <functional>

namespace AmbrelProtocol {

std::size_t SyncFileState::hash() const
{
    std::size_t combined = std::hash<std::string>()(sha256);
    combined = combined * 31 + std::hash<std::int64_t>()(size);
    return combined * 31 + (executable ? 1 : 0);
}

void mapping(Foundation::FieldIO& io, SyncFileState& state)
{
    io.required("sha256", state.sha256);
    io.required("size", state.size);
    io.required("executable", state.executable);
}

} // namespace AmbrelProtocol
