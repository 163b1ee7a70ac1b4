/*
 * Puts a session's chat screen in front in a stacked widget, replacing the one of another session.
 * A new screen gets its settings menus, and a sync row if remote, before it is added and shown.
 */
#include "Ambrel/UI/Chat/ChatScreenStack.hpp"

#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Chat/SessionSettingsMenus.hpp"
#include "Ambrel/UI/Workspace/RemoteSyncStatusView.hpp"

#include <QStackedWidget>

namespace Ambrel::UI {

void showChatScreen(QStackedWidget& stack, QPointer<ChatScreenView>& screen, UIContext& context,
    const AmbrelProtocol::SessionSummary& summary)
{
    if (!screen || screen->sessionId() != summary.id) {
        // Deleting the old screen also takes it out of the stack and clears the QPointer; for an
        // empty pointer it does nothing.
        delete screen.data();
        screen = new ChatScreenView(context, summary);
        placeSessionSettings(*screen, context, Support::userDefaults());
        if (screen->isRemote())
            screen->setSyncStatusRow(new RemoteSyncStatusView(context, summary));
        stack.addWidget(screen);
    }
    stack.setCurrentWidget(screen);
}

} // namespace Ambrel::UI
