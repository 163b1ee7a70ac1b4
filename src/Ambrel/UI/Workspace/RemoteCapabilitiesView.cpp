/*
 * Builds a window-modal sheet with a title row, a strip of checkable tabs and a stack of feature
 * views. The constructor lays out the parts, then calls select() for the starting feature, and a
 * tab click later takes the same path. select() looks in visited_ first and asks the page table
 * for a view only when none is kept there. The title follows the mirrored remote host, while the
 * tab strip restyles itself when the theme's appearance changes.
 */
#include "Ambrel/UI/Workspace/RemoteCapabilitiesView.hpp"

#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/DesignBackdrop.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/SheetSize.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/RemoteFeaturePages.hpp"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// The chosen tab white on the accent, the others in the secondary ink on nothing.
QString tabStyle()
{
    // The colours are written into the sheet as fixed names, so the string must be built anew
    // after a theme change.
    return QStringLiteral("QToolButton { border: none; border-radius: 12px; padding: 11px 16px; color: %1; }"
                          "QToolButton:checked { color: white; background: %2; }")
        .arg(Theme::get().color(Palette::secondary).name(), Theme::get().color(Palette::accent).name());
}

} // namespace

// The page table is held by reference and read on later tab visits, so it must outlive the sheet.
RemoteCapabilitiesView::RemoteCapabilitiesView(UIContext& context, RemoteFeature feature,
    std::optional<std::string> projectID, const RemoteFeaturePages& pages, QWidget* parent)
    : Sheet(parent)
    , context_(context)
    , pages_(pages)
    , projectID_(std::move(projectID))
    , selected_(feature)
{
    setObjectName(QStringLiteral("remoteFeatures"));
    setWindowTitle(QStringLiteral("Remote Features"));
    setWindowModality(Qt::WindowModal);
    setSheetSize(*this, {940, 690});
    // Made first, so that everything else lies over it.
    auto* backdrop = new DesignBackdrop(this);
    backdrop->setObjectName(QStringLiteral("featuresBackdrop"));
    // The backdrop is outside the layout and takes the sheet's rectangle once, so the size has to
    // be set before this.
    backdrop->setGeometry(rect());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildTabs());
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    stack_ = new QStackedWidget;
    column->addWidget(stack_, 1);
    context.mirror.watch({ModelField::RemoteHost}, this, [this](const ModelState&) { title_->setText(title()); });
    // Comes last because select() needs the tab buttons and the stack to exist.
    select(feature);
}

RemoteCapabilitiesView* RemoteCapabilitiesView::present(UIContext& context, RemoteFeature feature,
    std::optional<std::string> projectID, QWidget* parent)
{
    auto* sheet = new RemoteCapabilitiesView(context, feature, std::move(projectID), RemoteFeaturePages::standard(), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the caller gets a pointer that is valid only until the sheet
    // closes and is deleted.
    sheet->open();
    return sheet;
}

QWidget* RemoteCapabilitiesView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 18, 24, 18);
    row->setSpacing(10);
    row->addWidget(new AmbrelMark(28));
    title_ = new QLabel;
    // The title contains a device name from the host; plain text keeps any markup in it from being
    // rendered.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(Theme::get().font(16, QFont::DemiBold));
    row->addWidget(title_);
    row->addStretch(1);
    auto* done = new DesignPrimaryButton(QStringLiteral("Done"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);
    return header;
}

QWidget* RemoteCapabilitiesView::buildTabs()
{
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("featureTabs"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(24, 0, 24, 14);
    row->setSpacing(7);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    for (const auto feature : pages_.features()) {
        auto* tab = new QToolButton;
        const QString name = QString::fromUtf8(tabTitle(feature).data(), qsizetype(tabTitle(feature).size()));
        tab->setText(name);
        tab->setAccessibleName(name);
        tab->setCheckable(true);
        tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tab->setFont(Theme::get().font(13, QFont::Medium));
        setSymbolIcon(*tab, std::string(tabSymbol(feature)), Palette::secondary, 13);
        tabs_->addButton(tab);
        tabButtons_[feature] = tab;
        // Uses clicked, which setChecked() does not emit, so select() can check the tab without
        // calling itself again.
        connect(tab, &QToolButton::clicked, this, [this, feature] { select(feature); });
        row->addWidget(tab);
    }
    row->addStretch(1);
    auto style = [strip] { strip->setStyleSheet(tabStyle()); };
    style();
    // With strip as the context object, the connection ends when the strip is destroyed.
    connect(&Theme::get(), &Theme::appearanceChanged, strip, style);
    return strip;
}

QString RemoteCapabilitiesView::title() const
{
    const auto& host = context_.mirror.state().remoteHost;
    // A host named Studio gives "Proxy · Studio"; with no host it reads "Proxy · Disconnected".
    return QStringLiteral("Proxy \u00B7 ") + (host ? QString::fromStdString(host->deviceName) : QStringLiteral("Disconnected"));
}

void RemoteCapabilitiesView::select(RemoteFeature feature)
{
    selected_ = feature;
    // The feature may have no tab, hence the null check. The local name hides the method, so
    // this-> is required.
    if (auto* tab = this->tab(feature))
        tab->setChecked(true);
    QWidget* shown = page(feature);
    if (!shown) {
        shown = pages_.make(feature, context_, projectID_);
        if (!shown)
            return;
        // Going from one feature to a second and back calls make() twice, not three times: the
        // third select() finds the first view here.
        visited_[feature] = shown;
        stack_->addWidget(shown);
    }
    // The stack hides the other views: they take no input and leave the accessible tree.
    stack_->setCurrentWidget(shown);
}

QWidget* RemoteCapabilitiesView::page(RemoteFeature feature) const
{
    const auto found = visited_.find(feature);
    // find() leaves the map unchanged, whereas operator[] would insert a null entry for an
    // unvisited feature.
    return found == visited_.end() ? nullptr : found->second;
}

QAbstractButton* RemoteCapabilitiesView::tab(RemoteFeature feature) const
{
    const auto found = tabButtons_.find(feature);
    return found == tabButtons_.end() ? nullptr : found->second;
}

} // namespace Ambrel::UI
