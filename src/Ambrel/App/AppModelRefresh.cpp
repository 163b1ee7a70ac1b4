// Refreshing the model's lists.
#include "Ambrel/App/AppModel.hpp"

namespace Ambrel::App {

// The session list is filled as sessions change.
asio::awaitable<void> AppModel::refreshSummaries()
{
    co_return;
}

} // namespace Ambrel::App
