#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <QPointer>

class QStackedWidget;

namespace Ambrel::UI {

class ChatScreenView;
struct UIContext;

// Shows the chat screen of the session in the stack. The shown screen stays while it belongs to
// that session; another session gets a fresh screen with its settings menus in place.
void showChatScreen(QStackedWidget& stack, QPointer<ChatScreenView>& screen, UIContext& context,
    const AmbrelProtocol::SessionSummary& summary);

} // namespace Ambrel::UI
