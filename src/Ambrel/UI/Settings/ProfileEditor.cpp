/*
 * Edits a copy of the account's name and avatar and sends both to the model when the user saves.
 * The constructor takes the account and the last error from the mirror; after that, typing,
 * picking an avatar, a new error and the start or failure of a save all go through refresh(),
 * which derives the preview, the error line and the Save button from the current fields. The
 * avatar cells stand in the order of Avatars::all(), and refresh() relies on that order.
 */
#include "Ambrel/UI/Settings/ProfileEditor.hpp"

#include "Ambrel/UI/Kit/AvatarView.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int previewSize = 88;
constexpr int cellAvatarSize = 48;
// A 58 pixel cell leaves 5 pixels on each side of the 48 pixel avatar for the ring. The accent
// ring is 3 wide and centred 2.5 from the edge, so it covers 1 to 4 and stays clear of the avatar.
constexpr int avatarCellSize = 58;
constexpr int gridColumns = 5;
constexpr int gridSpacing = 10;

// A cell of the grid: the style's avatar, with an accent ring while it is the picked one.
class AvatarCell final : public QPushButton {
public:
    AvatarCell(const AvatarStyle& style, QWidget* parent = nullptr)
        : QPushButton(parent)
    {
        setObjectName(QString::fromStdString("avatar-" + style.id));
        setAccessibleName(QString::fromStdString("Avatar " + style.id));
        setCheckable(true);
        setFixedSize(avatarCellSize, avatarCellSize);
        setFlat(true);
        // In a dialog a push button is auto-default, so a focused cell would take the Enter key
        // from Save.
        setAutoDefault(false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* avatar = new AvatarView(style, cellAvatarSize);
        // The avatar covers most of the cell; without this it could receive the clicks meant for
        // the button.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(avatar, 0, Qt::AlignCenter);
    }

protected:
    // Replaces the button's own painting, so no frame or pressed look is drawn; the avatar is a
    // child widget and paints itself. A picked cell that also has the focus shows the accent ring
    // alone.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            painter.setPen(QPen(Theme::get().color(Palette::accent), 3));
            painter.drawEllipse(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
        } else if (hasFocus()) {
            painter.setPen(QPen(Theme::get().color(Palette::accent, 0.5), 2));
            painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
    }
};

} // namespace

// Returns as soon as the sheet is shown. The sheet deletes itself on closing, so a caller must not
// use the pointer after that.
ProfileEditor* ProfileEditor::openSheet(UIContext& context, QWidget* parent)
{
    auto* sheet = new ProfileEditor(context, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

ProfileEditor::ProfileEditor(UIContext& context, QWidget* parent)
    : Sheet(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("profileEditor"));
    setWindowTitle(QStringLiteral("Edit Profile"));
    const ModelState& state = context_.mirror.state();
    // Taken once: a later change of the account does not alter the sheet while it is open.
    user_ = signedInUser(state.auth);
    lastError_ = state.lastError;
    auto [name, avatar] = ProfileEditorViewModel::start(user_);
    avatar_ = avatar;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(16);
    column->addWidget(plainLabel(QStringLiteral("Edit Profile"), 17, QFont::DemiBold), 0, Qt::AlignHCenter);
    preview_ = new AvatarView(Avatars::styleFor(user_), previewSize);
    auto* shadow = new QGraphicsDropShadowEffect(preview_);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 50));
    preview_->setGraphicsEffect(shadow);
    column->addWidget(preview_, 0, Qt::AlignHCenter);
    name_ = new QLineEdit(QString::fromStdString(name));
    name_->setObjectName(QStringLiteral("profileName"));
    name_->setPlaceholderText(QStringLiteral("Your name"));
    name_->setAccessibleName(QStringLiteral("Your name"));
    // Connected after the field got its first text, and refresh() must not run before the grid,
    // error_ and save_ exist.
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(name_);
    column->addWidget(buildGrid(), 0, Qt::AlignHCenter);
    error_ = new WrapLabel;
    error_->setObjectName(QStringLiteral("profileError"));
    error_->setFont(Theme::get().font(11.5));
    setInk(*error_, Palette::danger);
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("profileCancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setObjectName(QStringLiteral("profileSave"));
    // Enter in the name field presses Save.
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &ProfileEditor::save);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // An error that any model operation sets shows here while the sheet is open.
    context_.mirror.watch({ModelField::LastError}, this, [this](const ModelState& state) {
        lastError_ = state.lastError;
        refresh();
    });
    // Needs at least one avatar style, as front() and back() are undefined on an empty list. The
    // cells between keep the order in which they were made.
    setTabOrder(name_, cells_.front());
    setTabOrder(cells_.back(), cancel);
    setTabOrder(cancel, save_);
    name_->setFocus();
}

QWidget* ProfileEditor::buildGrid()
{
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gridSpacing);
    const auto& styles = Avatars::all();
    for (std::size_t index = 0; index < styles.size(); ++index) {
        auto* cell = new AvatarCell(styles[index]);
        // Assistive technology toggles the cell without a click; a cell turned off by hand
        // stays picked.
        connect(cell, &QAbstractButton::toggled, this, [this, id = styles[index].id](bool on) {
            if (on)
                pick(id);
            else
                refresh();
        });
        // Fills the rows from the left: with 5 columns, index 7 lands in row 1, column 2, counted
        // from 0.
        layout->addWidget(cell, static_cast<int>(index) / gridColumns, static_cast<int>(index) % gridColumns);
        cells_.push_back(cell);
    }
    return grid;
}

// The cells have no button group; avatar_ alone decides which one is picked. When B is turned on
// while A is picked, avatar_ becomes B and refresh() unchecks A.
void ProfileEditor::pick(const std::string& avatar)
{
    avatar_ = avatar;
    refresh();
}

void ProfileEditor::refresh()
{
    const auto model = ProfileEditorViewModel::make(name_->text().toStdString(), avatar_, saving_, user_, lastError_);
    // Spares the preview a new style on each typed letter.
    if (preview_->avatarStyle() != model.preview)
        preview_->setStyle(model.preview);
    const auto& styles = Avatars::all();
    for (std::size_t index = 0; index < cells_.size(); ++index) {
        // Without the block, setChecked() would emit toggled, whose handler calls pick() or
        // refresh() again from inside this loop.
        const QSignalBlocker quiet(cells_[index]);
        cells_[index]->setChecked(styles[index].id == avatar_);
    }
    error_->setVisible(model.error.has_value());
    error_->setText(QString::fromStdString(model.error.value_or("")));
    save_->setEnabled(model.saveEnabled);
}

void ProfileEditor::save()
{
    if (!save_->isEnabled())
        return;
    // Set before refresh(), so that the view model takes the running save into account.
    saving_ = true;
    refresh();
    // The trimmed name and the avatar are copied into the action, so edits made while it runs do
    // not change what is sent.
    const std::string name = ProfileEditorViewModel::trimmedName(name_->text().toStdString());
    context_.actions.run<bool>(
        "updateProfile", this,
        [name, avatar = avatar_](App::AppModel& model) { return model.updateProfile(name, avatar); },
        [this](ActionResult<bool> result) {
            saving_ = false;
            // A result without a value counts as a failure, just like false: the sheet stays open
            // with the user's input. The error's text is not taken from this result but comes
            // through the LastError watch.
            if (result.value.value_or(false)) {
                accept();
                return;
            }
            refresh();
        });
}

} // namespace Ambrel::UI
