#include "Ambrel/UI/Chat/ChatHeaderControls.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/StatusBadge.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QBoxLayout>
#include <QToolButton>

namespace Ambrel::UI {

namespace {

constexpr int headerSymbolSize = 14;

QToolButton* headerButton(const char* objectName, const char* title, std::string symbol, std::function<void()> action)
{
    auto* button = new QToolButton;
    button->setObjectName(QString::fromUtf8(objectName));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(Theme::get().font(12));
    button->setText(plainActionText(title));
    button->setAccessibleName(QString::fromUtf8(title));
    setSymbolIcon(*button, std::move(symbol), Palette::ink, headerSymbolSize);
    setInk(*button, Palette::ink);
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

} // namespace

ChatHeaderControls::ChatHeaderControls(Actions actions, QWidget* parent)
    : QWidget(parent)
    , actions_(std::move(actions))
{
    setObjectName(QStringLiteral("chatHeaderControls"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    download_ = headerButton("downloadProject", ChatProjectControls::downloadTitle, "arrow.down.to.line",
        [this] { actions_.download(); });
    download_->setToolTip(QString::fromUtf8(ChatProjectControls::downloadTip));
    folder_ = headerButton("showProjectFolder", ChatProjectControls::showFolderTitle, "folder",
        [this] { actions_.reveal(); });
    badge_ = new StatusBadge(AmbrelProtocol::SessionStatus::Idle);
    badge_->setObjectName(QStringLiteral("sessionStatusBadge"));
    changes_ = headerButton("changes", ChatProjectControls::changesTitle, "plusminus", [this] { actions_.changes(); });
    changes_->setToolTip(QString::fromUtf8(ChatProjectControls::changesTip));
    row->addWidget(download_);
    row->addWidget(folder_);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addWidget(changes_);
}

void ChatHeaderControls::render(const ChatProjectControls& controls)
{
    if (shown_ == controls)
        return;
    download_->setVisible(controls.downloadProject);
    folder_->setVisible(controls.projectFolder.has_value());
    // The path itself, not a text to translate.
    setPlainToolTip(*folder_, controls.projectFolder ? shownLine(controls.projectFolder->string()) : QString());
    badge_->setStatus(controls.status);
    shown_ = controls;
}

} // namespace Ambrel::UI
