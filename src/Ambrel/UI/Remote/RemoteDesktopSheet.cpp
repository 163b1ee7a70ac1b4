#include "Ambrel/UI/Remote/RemoteDesktopSheet.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Remote/RemoteVideoSurface.hpp"
#include "Ambrel/UI/Remote/RemoteVideoView.hpp"
#include "Ambrel/UIModels/Remote/RemoteDesktopViewModel.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using SheetModel = RemoteDesktopSheetViewModel;

QLabel* sheetLabel(const QString& text, qreal points, QFont::Weight weight, const AdaptiveColor& ink)
{
    auto* label = new QLabel(text);
    // Keeps Qt from reading markup in a title or message: "<b>A</b>" is shown with its tags.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    setInk(*label, ink);
    return label;
}

// No button of the sheet is the default: Return in the text field sends nothing.
QPushButton* sheetButton(const char* title, const char* objectName)
{
    auto* button = new QPushButton(QString::fromUtf8(title));
    button->setObjectName(QString::fromUtf8(objectName));
    // A push button in a dialog is auto-default unless told otherwise, and would become the
    // default on taking focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

RemoteDesktopSheet::RemoteDesktopSheet(ModelActions& actions, Screen::RemoteScreenChoice choice, QWidget* parent)
    : Sheet(parent)
    , port_(std::make_shared<RemoteScreenSessionPort>(actions, std::move(choice)))
{
    setObjectName(QStringLiteral("remoteDesktopSheet"));
    setWindowTitle(QString::fromStdString(port_->choice().title));
    setFixedSize(SheetModel::width, SheetModel::height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildVideoArea(), 1);
    error_ = sheetLabel({}, 11, QFont::Normal, Palette::danger);
    error_->setObjectName(QStringLiteral("remoteDesktopError"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    error_->setContentsMargins(16, 6, 16, 0);
    column->addWidget(error_);
    column->addWidget(buildControls());
    connect(this, &QDialog::finished, this, [this] { port_->close(); });
    render();
}

RemoteDesktopSheet::~RemoteDesktopSheet()
{
    // Covers a sheet destroyed without finishing; after a finish the port is already closed and
    // this does nothing. The port is shared, so closing it here does not wait for its last owner
    // to let go.
    port_->close();
}

QWidget* RemoteDesktopSheet::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    auto* title = sheetLabel(QString::fromStdString(port_->choice().title), 13, QFont::DemiBold, Palette::ink);
    title->setObjectName(QStringLiteral("remoteDesktopTitle"));
    row->addWidget(title, 1);
    status_ = sheetLabel({}, 11, QFont::Normal, Palette::secondary);
    status_->setObjectName(QStringLiteral("remoteDesktopStatus"));
    row->addWidget(status_);
    auto* close = sheetButton(SheetModel::closeTitle, "remoteDesktopClose");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    return header;
}

QWidget* RemoteDesktopSheet::buildVideoArea()
{
    auto* area = new QWidget;
    auto* stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    video_ = new RemoteVideoView(port_);
    stack->addWidget(video_, 0, 0);
    auto* overlay = new CardFrame(12, Palette::surface, Palette::border);
    overlay->setObjectName(QStringLiteral("remoteDesktopConnecting"));
    auto* row = new QHBoxLayout(overlay);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    row->addWidget(new SparkMark(18));
    row->addWidget(sheetLabel(QString::fromUtf8(SheetModel::connectingText), 13, QFont::Normal, Palette::ink));
    // Shares the grid cell with the video and is added after it, so it lies on top. The alignment
    // keeps it at its own size in the middle, while the video, which has none, fills the cell.
    stack->addWidget(overlay, 0, 0, Qt::AlignCenter);
    connecting_ = overlay;
    return area;
}

QWidget* RemoteDesktopSheet::buildControls()
{
    auto* controls = new QWidget;
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(16, 12, 16, 12);
    text_ = new QLineEdit;
    text_->setObjectName(QStringLiteral("remoteDesktopText"));
    text_->setPlaceholderText(QString::fromUtf8(SheetModel::textPlaceholder));
    text_->setAccessibleName(QString::fromUtf8(SheetModel::textPlaceholder));
    // The view model takes the text as an input, so each edit has to render again to keep the send
    // button right.
    connect(text_, &QLineEdit::textChanged, this, &RemoteDesktopSheet::render);
    row->addWidget(text_, 1);
    sendText_ = sheetButton(SheetModel::sendTextTitle, "remoteDesktopSendText");
    connect(sendText_, &QPushButton::clicked, this, &RemoteDesktopSheet::sendText);
    row->addWidget(sendText_);
    focusWindow_ = sheetButton(SheetModel::focusWindowTitle, "remoteDesktopFocusWindow");
    connect(focusWindow_, &QPushButton::clicked, this,
        [this] { port_->send(AmbrelProtocol::InputEvent{AmbrelProtocol::InputEvent::Focus{}}); });
    row->addWidget(focusWindow_);
    return controls;
}

void RemoteDesktopSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A second show is harmless, as the port starts only while it is still waiting. The bare
    // `this` relies on the port's rule that reports stop once the receiver is gone or the port
    // closed.
    port_->start(this, [this](const RemoteScreenSessionState& state) { showSession(state); });
}

void RemoteDesktopSheet::showSession(const RemoteScreenSessionState& state)
{
    state_ = state;
    // The size goes straight to the surface because render's view model does not carry it.
    video_->surface()->setVideoSize(state.size.width, state.size.height);
    render();
}

// Derives what is shown from state_, the port's title and the field's present text, with no memory
// of the last call, so it can run at any time once the widgets exist.
void RemoteDesktopSheet::render()
{
    const auto model = SheetModel::make(
        port_->choice().title, state_.controlling, state_.connecting, state_.error, text_->text().toStdString());
    status_->setText(QString::fromUtf8(model.status));
    connecting_->setVisible(model.showsConnecting);
    // A hidden label takes no room in the column, so the video area, the one part with a stretch,
    // gets the height.
    error_->setVisible(model.error.has_value());
    error_->setText(QString::fromStdString(model.error.value_or("")));
    sendText_->setEnabled(model.sendTextEnabled);
    focusWindow_->setEnabled(model.focusWindowEnabled);
}

void RemoteDesktopSheet::sendText()
{
    // The last render decided whether text may go out; this holds calls to the same rule when they
    // do not come from a click.
    if (!sendText_->isEnabled())
        return;
    port_->send(AmbrelProtocol::InputEvent{AmbrelProtocol::InputEvent::Text{text_->text().toStdString()}});
    // The event already has its own copy of the text. Clearing emits textChanged, so render runs
    // again with an empty field.
    text_->clear();
}

} // namespace Ambrel::UI
