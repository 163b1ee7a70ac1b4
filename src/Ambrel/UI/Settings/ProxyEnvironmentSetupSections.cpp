/*
 * Shows the state of Tart, its VMs and Xcode on the Proxy and starts the setup steps the user asks
 * for. Data comes in through the model mirror: the watcher copies the fields into inputs_, refresh
 * adds the typed name and a look at the disk, and render writes the resulting view model into the
 * widgets. Commands go the other way, as calls handed to the app model's setup, and the widgets
 * show a result only once it returns through the mirror. The three sections must be built before
 * the watcher is added, since its callback writes to their widgets.
 */
#include "Ambrel/UI/Settings/ProxyEnvironmentSetupSections.hpp"

#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/UI/Kit/DesignCard.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MenuBar/TextButton.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/Logger.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>
#include <system_error>

namespace Ambrel::UI {

using Execution::ProxyEnvironmentSetup;
using Model = ProxyEnvironmentSectionsViewModel;

namespace {

constexpr const char* tartGuide = "https://tart.run/quick-start/";

const char* tartFooter = "VMs are optional. A dedicated Proxy workspace does not need Tart. These tools belong on Proxy. "
                         "Client does not need Tart or Xcode. Installing Tart preserves your existing VM disks.";
const char* machinesFooter = "Create and start your VM in Tart yourself. Only one VM may run at a time. Ambrel never starts "
                             "a VM automatically. Import keeps the disk's applications and sign-ins. An existing VM with "
                             "the same name is never replaced. No base image is downloaded automatically.";
const char* xcodeFooter = "Existing Xcode in the VM is reused first. Otherwise the selected Proxy installation is copied "
                          "without downloading or replacing an existing app. Complete Apple's license and first-launch "
                          "steps inside the VM. Import an existing simulator runtime image from this Proxy Mac before "
                          "downloading one in Xcode.";

WrapLabel* caption(const QString& text, const char* name)
{
    auto* label = new WrapLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(Theme::get().font(11.5));
    setInk(*label, Palette::secondary);
    return label;
}

// The accessible name is fixed to the text given here. A button made without text, such as the
// install button, needs both set later.
QPushButton* button(const QString& text)
{
    auto* made = new QPushButton(text);
    made->setAccessibleName(text);
    return made;
}

// A section of the form: its header, a card with the rows, and the footer under it.
QWidget* section(const QString& header, QWidget* rows, const char* footer)
{
    // The local variable hides the function's own name from here on. The header, card and footer
    // become children of the section through its layout, so the caller has one widget to place.
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(plainLabel(header, 13, QFont::DemiBold));
    auto* card = new DesignCard(14);
    card->column()->addWidget(rows);
    column->addWidget(card);
    column->addWidget(caption(QString::fromUtf8(footer), "sectionFooter"));
    return section;
}

// No margins of its own, because the card around the rows already brings the padding.
QVBoxLayout* rowsOf(QWidget* rows)
{
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    return column;
}

// Replaces the picker's choices when they differ and selects `value` without a signal.
void showChoices(QComboBox& picker, const std::vector<Model::Choice>& choices, const std::string& value)
{
    const QSignalBlocker quiet(&picker);
    // Titles and values are compared in order, and the first difference stops the loop. An equal
    // list is left as it is, so a status update does not rebuild a picker that the user may have
    // open.
    bool same = picker.count() == static_cast<int>(choices.size());
    for (int at = 0; same && at < picker.count(); ++at)
        same = picker.itemText(at).toStdString() == choices[at].title
            && picker.itemData(at).toString().toStdString() == choices[at].value;
    if (!same) {
        picker.clear();
        for (const auto& choice : choices)
            picker.addItem(QString::fromStdString(choice.title), QString::fromStdString(choice.value));
    }
    // findData gives -1 for a value that is not among the choices, and the picker then shows no
    // selection rather than a wrong one.
    picker.setCurrentIndex(picker.findData(QString::fromStdString(value)));
}

bool anythingAt(const std::filesystem::path& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // something there. A path that cannot be examined, for example for lack of permission, counts
    // too, because its type is then not not_found; only an empty or a missing path gives false.
    return !path.empty() && std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

} // namespace

// An empty managedTart stands for the managed application's place under the home directory; a path
// given here replaces it, and refresh looks for Tart at that place.
ProxyEnvironmentSetupSections::ProxyEnvironmentSetupSections(
    UIContext& context, std::filesystem::path managedTart, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , managedTart_(!managedTart.empty() ? std::move(managedTart)
                                        : Execution::TartDesktopRuntime::managedApplication(Platform::AppDirectories::home()))
{
    setObjectName(QStringLiteral("proxyEnvironmentSetup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(buildTartSection());
    column->addWidget(buildMachinesSection());
    column->addWidget(buildXcodeSection());
    column->addStretch();
    // The list names the same fields that the callback reads. A field read there but not listed
    // here would not bring a refresh of its own when it changes.
    context_.mirror.watch({ModelField::ProxyEnvironmentBusy, ModelField::ProxyEnvironmentStatus,
                              ModelField::TartInstalled, ModelField::TartVMs, ModelField::Xcodes,
                              ModelField::SelectedVM, ModelField::SelectedXcode},
        this, [this](const ModelState& state) {
            // The values are matched by position, so their order has to follow the fields of
            // inputs_.
            inputs_ = {state.proxyEnvironmentBusy, state.proxyEnvironmentStatus, state.tartInstalled, state.tartVMs,
                state.xcodes, state.selectedVM, state.selectedXcode};
            refresh();
        });
}

QWidget* ProxyEnvironmentSetupSections::buildTartSection()
{
    auto* rows = new QWidget;
    auto* column = rowsOf(rows);
    auto* tartRow = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(plainLabel(QStringLiteral("Tart"), 13, QFont::Medium));
    tartCaption_ = plainLabel({}, 11.5);
    tartCaption_->setObjectName(QStringLiteral("tartCaption"));
    setInk(*tartCaption_, Palette::secondary);
    texts->addWidget(tartCaption_);
    tartRow->addLayout(texts, 1);
    // Its title depends on the model, so it stays empty until the first render.
    install_ = button({});
    install_->setObjectName(QStringLiteral("tartInstall"));
    connect(install_, &QPushButton::clicked, this,
        [this] { onSetup("installTart", [](ProxyEnvironmentSetup& setup) { setup.installTart(); }); });
    tartRow->addWidget(install_);
    refresh_ = button(QStringLiteral("Refresh"));
    // Runs the same model call as the first show of the page, under the same name.
    connect(refresh_, &QPushButton::clicked, this, [this] {
        context_.actions.run<void>("refreshProxyEnvironment", nullptr, [](App::AppModel& model) {
            return model.proxyEnvironmentSetup()->refresh();
        });
    });
    tartRow->addWidget(refresh_);
    column->addLayout(tartRow);

    auto* guide = new TextButton(QStringLiteral("Official Tart installation guide"), Palette::accent, 12.5);
    guide->setObjectName(QStringLiteral("tartGuide"));
    guide->setAccessibleName(guide->text());
    guide->setCursor(Qt::PointingHandCursor);
    connect(guide, &QPushButton::clicked, this, [this] {
        // An exception must not leave a slot and pass through Qt's event loop, so a browser that
        // cannot be opened ends as a log entry.
        try {
            context_.browser.open(tartGuide);
        } catch (const std::exception& failure) {
            Platform::Logger("ui").error(std::string("cannot open the Tart guide: ") + failure.what());
        }
    });
    column->addWidget(guide, 0, Qt::AlignLeft);

    working_ = new QWidget;
    working_->setObjectName(QStringLiteral("proxyEnvironmentWorking"));
    auto* workingRow = new QHBoxLayout(working_);
    workingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 makes the bar a busy indicator, for work whose progress is not known.
    spinner->setRange(0, 0);
    spinner->setFixedSize(60, 8);
    spinner->setTextVisible(false);
    workingRow->addWidget(spinner);
    workingRow->addWidget(caption(QStringLiteral("Working…"), "workingCaption"), 1);
    column->addWidget(working_);

    status_ = caption({}, "proxyEnvironmentStatus");
    // Selectable, so that a message can be copied out of the status.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(status_);
    return section(QStringLiteral("Proxy Environment"), rows, tartFooter);
}

QWidget* ProxyEnvironmentSetupSections::buildMachinesSection()
{
    auto* rows = new QWidget;
    auto* column = rowsOf(rows);
    auto* pickerRow = new QHBoxLayout;
    auto* vmLabel = plainLabel(QStringLiteral("Existing VM"), 13);
    pickerRow->addWidget(vmLabel);
    vms_ = new QComboBox;
    vmLabel->setBuddy(vms_);
    vms_->setObjectName(QStringLiteral("existingVM"));
    vms_->setAccessibleName(QStringLiteral("Existing VM"));
    vms_->setMinimumWidth(220);
    // activated comes only from the user's choice, not from setCurrentIndex, so a picker updated
    // by render does not send the selection back to the model.
    connect(vms_, &QComboBox::activated, this, [this](int index) {
        // Read here and captured by value, so that the posted call does not touch the picker.
        const std::string vm = vms_->itemData(index).toString().toStdString();
        onSetup("selectVM", [vm](ProxyEnvironmentSetup& setup) { setup.selectedVM.set(vm); });
    });
    pickerRow->addStretch();
    pickerRow->addWidget(vms_);
    column->addLayout(pickerRow);
    noVMs_ = caption(QStringLiteral("No local VMs found. Import your own Tart .tvm archive below, then bind it under "
                                    "Devices & Permissions."),
        "noVMs");
    column->addWidget(noVMs_);
    importName_ = new QLineEdit;
    importName_->setObjectName(QStringLiteral("importName"));
    importName_->setPlaceholderText(QStringLiteral("Name for imported VM"));
    importName_->setAccessibleName(QStringLiteral("Name for imported VM"));
    // The typed name is not part of the mirrored state, so the view model has to be made again for
    // each edit.
    connect(importName_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(importName_);
    import_ = button(QStringLiteral("Import Existing VM Archive…"));
    import_->setObjectName(QStringLiteral("importVM"));
    connect(import_, &QPushButton::clicked, this, [this] {
        // The name as it stands at the click; later typing does not change an import already asked
        // for.
        const std::string name = importName_->text().toStdString();
        onSetup("importVM", [name](ProxyEnvironmentSetup& setup) { setup.importVM(name); });
    });
    column->addWidget(import_, 0, Qt::AlignLeft);
    return section(QStringLiteral("Existing Virtual Machines"), rows, machinesFooter);
}

QWidget* ProxyEnvironmentSetupSections::buildXcodeSection()
{
    auto* rows = new QWidget;
    auto* column = rowsOf(rows);
    auto* pickerRow = new QHBoxLayout;
    auto* xcodeLabel = plainLabel(QStringLiteral("Existing Xcode on Proxy"), 13);
    pickerRow->addWidget(xcodeLabel);
    xcodes_ = new QComboBox;
    xcodeLabel->setBuddy(xcodes_);
    xcodes_->setObjectName(QStringLiteral("existingXcode"));
    xcodes_->setAccessibleName(QStringLiteral("Existing Xcode on Proxy"));
    xcodes_->setMinimumWidth(220);
    // Works like the VM picker: only the user's choice is posted, and render updates the picker
    // without a signal.
    connect(xcodes_, &QComboBox::activated, this, [this](int index) {
        const std::string xcode = xcodes_->itemData(index).toString().toStdString();
        onSetup("selectXcode", [xcode](ProxyEnvironmentSetup& setup) { setup.selectedXcode.set(xcode); });
    });
    pickerRow->addStretch();
    pickerRow->addWidget(xcodes_);
    // A layout cannot be hidden by itself, so the row gets a widget that render can show or hide.
    xcodeRow_ = new QWidget;
    xcodeRow_->setLayout(pickerRow);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(xcodeRow_);
    // Takes the place of the picker row when there is no Xcode to choose; render shows exactly one
    // of the two.
    noXcode_ = new QWidget;
    noXcode_->setObjectName(QStringLiteral("noXcode"));
    auto* noXcodeRow = new QHBoxLayout(noXcode_);
    noXcodeRow->setContentsMargins(0, 0, 0, 0);
    noXcodeRow->addWidget(plainLabel(QStringLiteral("Xcode on Proxy"), 13));
    noXcodeRow->addStretch();
    auto* notFound = plainLabel(QStringLiteral("Not found in Applications"), 13);
    setInk(*notFound, Palette::secondary);
    noXcodeRow->addWidget(notFound);
    column->addWidget(noXcode_);

    chooseXcode_ = button(QStringLiteral("Choose Existing Xcode…"));
    connect(chooseXcode_, &QPushButton::clicked, this,
        [this] { onSetup("chooseXcode", [](ProxyEnvironmentSetup& setup) { setup.chooseXcode(); }); });
    column->addWidget(chooseXcode_, 0, Qt::AlignLeft);
    runtime_ = button(QStringLiteral("Import Existing Simulator Runtime Image…"));
    connect(runtime_, &QPushButton::clicked, this,
        [this] { onSetup("importRuntime", [](ProxyEnvironmentSetup& setup) { setup.importRuntime(); }); });
    column->addWidget(runtime_, 0, Qt::AlignLeft);
    auto* vmRow = new QHBoxLayout;
    copy_ = button(QStringLiteral("Copy Existing Xcode to VM"));
    connect(copy_, &QPushButton::clicked, this,
        [this] { onSetup("copyXcodeToVM", [](ProxyEnvironmentSetup& setup) { setup.copyXcodeToVM(); }); });
    open_ = button(QStringLiteral("Open Xcode in VM"));
    connect(open_, &QPushButton::clicked, this, [this] {
        // The machine chosen at the click, whatever is chosen later.
        onSetup("openXcode", [vm = inputs_.selectedVM](ProxyEnvironmentSetup& setup) {
            // The work outlives this call, so it holds a shared pointer to the setup and its own
            // copy of the VM's name. A plain reference captured here could be left dangling.
            setup.perform("Opening Xcode in the selected VM…",
                [setup = setup.shared_from_this(), vm] { return setup->openXcode(vm); });
        });
    });
    vmRow->addWidget(copy_);
    vmRow->addWidget(open_);
    vmRow->addStretch();
    column->addLayout(vmRow);
    return section(QStringLiteral("Xcode for Apple Platform Builds"), rows, xcodeFooter);
}

void ProxyEnvironmentSetupSections::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show asks for a refresh; hiding the page and showing it again does not repeat
    // it. Until then a page that was built but never shown asks for nothing.
    if (refreshedOnShow_)
        return;
    refreshedOnShow_ = true;
    context_.actions.run<void>("refreshProxyEnvironment", nullptr,
        [](App::AppModel& model) { return model.proxyEnvironmentSetup()->refresh(); });
}

// Brings together the mirrored state, the typed name and whether anything is at Tart's place. The
// disk is looked at on each call but not watched, so a Tart added or removed by other means is
// noticed at the next refresh.
void ProxyEnvironmentSetupSections::refresh()
{
    render(Model::make(inputs_, importName_->text().toStdString(), anythingAt(managedTart_)));
}

void ProxyEnvironmentSetupSections::render(const Model& model)
{
    // Refresh runs for each letter typed and each mirrored change. When the view model comes out
    // equal to the last one shown, the widgets are left alone.
    if (shown_ == model)
        return;
    shown_ = model;
    // Controls that depend only on running work follow idle. The import, runtime, copy and open
    // buttons take their own flags from the view model instead.
    const bool idle = !model.busy;
    tartCaption_->setText(QString::fromStdString(model.tartCaption));
    install_->setText(QString::fromStdString(model.installTitle));
    // Follows the new title, since the name set when the button was made was empty.
    install_->setAccessibleName(install_->text());
    install_->setEnabled(idle);
    refresh_->setEnabled(idle);
    working_->setVisible(model.busy);
    status_->setVisible(model.status.has_value());
    // Without a status the label is hidden and also emptied, so no old message is left in it.
    status_->setText(QString::fromStdString(model.status.value_or("")));
    // The selection shown is the model's, so a choice made elsewhere appears here too.
    showChoices(*vms_, model.vmChoices, model.selectedVM);
    vms_->setEnabled(idle);
    noVMs_->setVisible(model.showsNoVMs);
    importName_->setEnabled(idle);
    import_->setEnabled(model.importEnabled);
    // Decides between the picker and the row that says none was found: one choice or more shows
    // the picker, an empty list the other row.
    const bool hasXcodes = !model.xcodeChoices.empty();
    showChoices(*xcodes_, model.xcodeChoices, model.selectedXcode);
    xcodeRow_->setVisible(hasXcodes);
    noXcode_->setVisible(!hasXcodes);
    chooseXcode_->setEnabled(idle);
    runtime_->setEnabled(model.runtimeEnabled);
    copy_->setEnabled(model.copyEnabled);
    open_->setEnabled(model.openEnabled);
}

// The way from a click to the setup: the call is posted under the name in what and gets the app
// model's setup when it runs. That can be after the click's handler has returned, so callers
// capture what they need by value and leave the widgets alone inside the call.
void ProxyEnvironmentSetupSections::onSetup(std::string what, std::function<void(ProxyEnvironmentSetup&)> call)
{
    context_.actions.post(std::move(what), [call = std::move(call)](App::AppModel& model) {
        call(*model.proxyEnvironmentSetup());
    });
}

} // namespace Ambrel::UI
