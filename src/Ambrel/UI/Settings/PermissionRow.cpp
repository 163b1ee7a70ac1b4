/*
 * Shows one permission with its explanation and either a "Granted" mark or a hint with a "Check
 * Again" button. The constructor lays out the parts without content, so `render()` has to run
 * before the row is meaningful; until then both the mark and the button count as visible.
 * `render()` remembers the model in `shown_`, which spares repeated work and feeds
 * `refreshIcon()`.
 */
#include "Ambrel/UI/Settings/PermissionRow.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Settings/SettingsRowParts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

PermissionRow::PermissionRow(std::function<void()> checkAgain, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("permissionRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    icon_ = new QLabel;
    markDecorative(icon_);
    line->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = plainLabel({}, 13);
    texts->addWidget(title_);
    detail_ = captionLabel();
    texts->addWidget(detail_);
    missing_ = captionLabel();
    missing_->setObjectName(QStringLiteral("missing"));
    setInk(*missing_, Palette::orange);
    texts->addWidget(missing_);
    line->addLayout(texts, 1);

    granted_ = plainLabel(QStringLiteral("Granted"), 12.5, QFont::DemiBold);
    granted_->setObjectName(QStringLiteral("granted"));
    setInk(*granted_, Palette::success);
    line->addWidget(granted_, 0, Qt::AlignVCenter);
    checkAgain_ = new QPushButton(QStringLiteral("Check Again"));
    checkAgain_->setObjectName(QStringLiteral("checkAgain"));
    // The callback is called without a test, so it must not be empty: calling an empty
    // `std::function` throws.
    connect(checkAgain_, &QPushButton::clicked, this, [checkAgain = std::move(checkAgain)] { checkAgain(); });
    line->addWidget(checkAgain_, 0, Qt::AlignVCenter);
}

void PermissionRow::render(const ScreenSettingsViewModel::Permission& model)
{
    // `shown_` is empty at first and an empty optional equals no model, so the first call always
    // fills the row.
    if (shown_ == model)
        return;
    // Stored before the icon is drawn, because `refreshIcon()` reads `shown_` and not the
    // argument.
    shown_ = model;
    const QString title = QString::fromStdString(model.title);
    title_->setText(title);
    detail_->setText(QString::fromStdString(model.detail));
    missing_->setText(QString::fromStdString(model.missing));
    missing_->setVisible(!model.granted);
    granted_->setVisible(model.granted);
    // Rows share the same visible words, so the title tells them apart for a screen reader:
    // "Camera" gives "Camera granted" and "Check Camera Again".
    granted_->setAccessibleName(title + QStringLiteral(" granted"));
    checkAgain_->setVisible(!model.granted);
    checkAgain_->setAccessibleName(QStringLiteral("Check ") + title + QStringLiteral(" Again"));
    refreshIcon();
}

void PermissionRow::refreshIcon()
{
    // With nothing rendered yet this counts as not granted, which selects the slashed shield in
    // orange.
    const bool granted = shown_ && shown_->granted;
    setSymbolPixmap(*icon_, granted ? "checkmark.shield.fill" : "shield.slash", granted ? Palette::success : Palette::orange, 20);
}

} // namespace Ambrel::UI
