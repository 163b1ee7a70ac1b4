/*
 * Swaps the page's single content widget as the sign-in state changes. Each change to the mirrored
 * Auth field calls showContent, which rebuilds the content only when signed-in has turned to
 * signed-out or back.
 */
#include "Ambrel/UI/MenuBar/ClientModeSettingsView.hpp"

#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/MenuBar/ClientModeSelectionView.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QVBoxLayout>

#include <variant>

namespace Ambrel::UI {

ClientModeSettingsView::ClientModeSettingsView(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("clientModeSettings"));
    // The chooser scrolls itself, so it takes the page's whole height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    context_.mirror.watch({ModelField::Auth}, this, [this](const ModelState& state) {
        showContent(std::holds_alternative<App::AppModel::Auth::SignedIn>(state.auth.value));
    });
}

void ClientModeSettingsView::showContent(bool signedIn)
{
    // An empty showsChooser_ equals neither true nor false, so the first call builds the content.
    // Later calls with the same state return here, which keeps a selection made in the chooser.
    if (showsChooser_ == signedIn)
        return;
    showsChooser_ = signedIn;
    // Deleting the widget also removes it from the layout; on the first call the pointer is null
    // and this does nothing.
    delete content_;
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    if (signedIn) {
        const bool firstChoice = !context_.mirror.state().mode.storedMode();
        column->addWidget(new ClientModeSelectionView(context_,
            firstChoice ? ClientModeSelectionView::Variant::InitialSetup : ClientModeSelectionView::Variant::Change));
    } else {
        column->addWidget(new DesignHeader(QStringLiteral("Sign in first"),
            QStringLiteral("Sign in under Account, then choose Local Agents or Proxy."), std::string("person.crop.circle")));
        column->addStretch();
    }
    layout()->addWidget(content_);
}

} // namespace Ambrel::UI
