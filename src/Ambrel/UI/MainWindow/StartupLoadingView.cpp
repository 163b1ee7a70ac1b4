/*
 * Lays the mark and a busy bar, centred, over a full-size backdrop.
 */
#include "Ambrel/UI/MainWindow/StartupLoadingView.hpp"

#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/DesignBackdrop.hpp"

#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace Ambrel::UI {

StartupLoadingView::StartupLoadingView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("startupLoading"));
    auto* layers = new QStackedLayout(this);
    // Both layers stay visible and the current one is on top. The first widget added becomes
    // current, so the content must go in before the backdrop or it would be covered.
    layers->setStackingMode(QStackedLayout::StackAll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(18);
    column->addStretch();
    column->addWidget(new AmbrelMark(44), 0, Qt::AlignHCenter);
    auto* busy = new QProgressBar;
    // An equal minimum and maximum of 0 makes the bar show endless activity instead of progress.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 6);
    busy->setAccessibleName(QStringLiteral("Loading Ambrel"));
    column->addWidget(busy, 0, Qt::AlignHCenter);
    column->addStretch();
    layers->addWidget(content);
    layers->addWidget(new DesignBackdrop);
}

} // namespace Ambrel::UI
