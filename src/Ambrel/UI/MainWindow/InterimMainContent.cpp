/*
 * Picks one of three screens from the mirrored sign-in, loading and mode state and swaps it in as
 * the only content. The watch handler makes the choice, and showScreen() replaces the widget when
 * the choice differs from the last one.
 */
#include "Ambrel/UI/MainWindow/InterimMainContent.hpp"

#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/MenuBar/ClientModeSelectionView.hpp"
#include "Ambrel/UI/MenuBar/WelcomeView.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QVBoxLayout>

#include <variant>

namespace Ambrel::UI {

InterimMainContent::InterimMainContent(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    context_.mirror.watch({ModelField::Auth, ModelField::LoadingInitialData, ModelField::Mode}, this,
        [this](const ModelState& state) {
            const auto& auth = state.auth.value;
            // The order matters: loading and restoring win over the rest, so the welcome does not
            // appear while data still loads, and the mode is looked at only once neither they nor
            // the signed-out case applies.
            if (state.loadingInitialData || std::holds_alternative<App::AppModel::Auth::Restoring>(auth))
                showScreen(Screen::Mark);
            else if (std::holds_alternative<App::AppModel::Auth::SignedOut>(auth))
                showScreen(Screen::Welcome);
            else if (state.mode.role() == AmbrelProtocol::MacRole::Client && !state.mode.storedMode())
                showScreen(Screen::ModeChoice);
            else
                showScreen(Screen::Mark);
        });
}

void InterimMainContent::showScreen(Screen screen)
{
    // Keeps the present widget, and with it anything the user has entered, when an update leads to
    // the same screen.
    if (shown_ == screen)
        return;
    shown_ = screen;
    // Null on the first call, where delete does nothing. Later, deleting the widget also takes it
    // out of the layout.
    delete content_;
    switch (screen) {
    case Screen::Mark: {
        content_ = new QWidget;
        auto* column = new QVBoxLayout(content_);
        column->addWidget(new AmbrelMark(44), 0, Qt::AlignCenter);
        break;
    }
    case Screen::Welcome:
        content_ = new WelcomeView(context_);
        break;
    case Screen::ModeChoice:
        content_ = new ClientModeSelectionView(context_, ClientModeSelectionView::Variant::InitialSetup);
        break;
    }
    layout()->addWidget(content_);
}

} // namespace Ambrel::UI
