#include "Ambrel/UI/Kit/AboutBox.hpp"

#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"
#include <QLabel>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int aboutWidth = 280;
constexpr int sideMargin = 36;

} // namespace

QDialog* openAboutBox(QWidget* parent)
{
    auto* box = new Sheet(parent);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A box of fixed size: only a close button beside the title.
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box->setWindowTitle(QStringLiteral("About Ambrel"));

    auto* name = plainLabel(QStringLiteral("Ambrel"), 17, QFont::DemiBold);
    name->setObjectName(QStringLiteral("aboutName"));
    auto* version = plainLabel(
        QStringLiteral("Version ") + QString::fromStdString(Support::appVersionString()), 12);
    version->setObjectName(QStringLiteral("aboutVersion"));
    setInk(*version, Palette::secondary);
    auto* ok = new DesignPrimaryButton(QStringLiteral("OK"));
    ok->setMinimumWidth(96);
    QObject::connect(ok, &QPushButton::clicked, box, &QDialog::accept);

    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(sideMargin, 28, sideMargin, 20);
    column->setSpacing(6);
    column->addWidget(new AmbrelMark(64), 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addWidget(version, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(ok, 0, Qt::AlignHCenter);
    ok->setDefault(true);
    // As large as the mark, the name and the version need, and wide enough for the window's
    // title beside the window manager's buttons.
    column->addStrut(aboutWidth - 2 * sideMargin);
    column->setSizeConstraint(QLayout::SetFixedSize);
    box->open();
    return box;
}

} // namespace Ambrel::UI
