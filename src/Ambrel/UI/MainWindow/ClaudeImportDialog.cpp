/*
 * Builds the import sheet and drives it from a single state object. A search, a tick, the loaded
 * candidates and an import's outcome each change `state_` and then call refresh(), which makes a
 * view model from the whole state and renders it. Reading and importing both run through
 * `context_.actions`, whose result handlers feed the state in the same way. importSelected()
 * starts a chain: importNext() asks for one candidate and its handler calls importNext() again,
 * until the state has no more to give. The builder methods must run before the first refresh(),
 * because render() uses widgets from the header, the list area and the footer.
 */
#include "Ambrel/UI/MainWindow/ClaudeImportDialog.hpp"

#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SheetSize.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MainWindow/ClaudeImportListModel.hpp"
#include "Ambrel/UI/MainWindow/ClaudeImportListView.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"
#include "Platform/AppDirectories.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>


namespace Ambrel::UI {

namespace {

const QSize sheetSize(620, 600);

QLabel* secondaryLabel(const QString& text, qreal points)
{
    auto* label = plainLabel(text, points);
    setInk(*label, Palette::secondary);
    return label;
}

} // namespace

ClaudeImportDialog::ClaudeImportDialog(UIContext& context, OnImported onImported, QWidget* parent)
    : Sheet(parent)
    , context_(context)
    , onImported_(std::move(onImported))
    , state_(std::make_unique<ClaudeImportState>())
    , home_(Platform::AppDirectories::home().string())
{
    setObjectName(QStringLiteral("claudeImport"));
    setWindowTitle(QStringLiteral("Import Sessions from Claude Code"));
    setSheetSize(*this, sheetSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(divider());
    // Only the list area stretches; the header and footer keep the height they need.
    column->addWidget(listArea(), 1);
    column->addWidget(divider());
    column->addWidget(footer());
    // Renders the empty state first, so the sheet is filled in before the candidates arrive.
    // `shown_` is still null here, so render() cannot return early.
    refresh();
    load();
}

// Defined here because the state and view model are only forward-declared in the header, and
// unique_ptr needs the complete types to delete them.
ClaudeImportDialog::~ClaudeImportDialog() = default;

ClaudeImportDialog* ClaudeImportDialog::openSheet(UIContext& context, OnImported onImported, QWidget* parent)
{
    auto* sheet = new ClaudeImportDialog(context, std::move(onImported), parent);
    // The returned pointer goes stale once the sheet has closed, so a caller that keeps it needs a
    // guard such as QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// The box is made without a parent; adding it to the dialog's column gives it one, and with it an
// owner. The same holds for the list area and the footer.
QWidget* ClaudeImportDialog::header()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(6);
    auto* title = plainLabel(QStringLiteral("Import Sessions from Claude Code"), 17, QFont::DemiBold);
    title->setAccessibleName(title->text());
    column->addWidget(title);
    auto* explanation = new WrapLabel(QStringLiteral(
        "Bring in sessions from the Claude desktop app, the terminal and elsewhere: their history shows here and "
        "the context carries on. Ambrel continues a copy, so the original stays usable."));
    explanation->setFont(Theme::get().font(12.5));
    setInk(*explanation, Palette::secondary);
    column->addWidget(explanation);
    column->addSpacing(6);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("importSearch"));
    search_->setPlaceholderText(QStringLiteral("Search titles or folders"));
    search_->setAccessibleName(search_->placeholderText());
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_->search = text.toStdString();
        refresh();
    });
    // Ticks every candidate the search shows, across the folders.
    allToggle_ = new QPushButton;
    allToggle_->setObjectName(QStringLiteral("importToggleAll"));
    allToggle_->setFlat(true);
    // Push buttons in a QDialog are auto-default, so with the focus this one would take Enter away
    // from the import button.
    allToggle_->setAutoDefault(false);
    allToggle_->setCursor(Qt::PointingHandCursor);
    allToggle_->setFont(Theme::get().font(12));
    setInk(*allToggle_, Palette::accent);
    connect(allToggle_, &QPushButton::clicked, this, [this] {
        state_->toggleAll();
        refresh();
    });
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(search_, 1);
    line->addWidget(allToggle_);
    column->addLayout(line);
    return box;
}

QWidget* ClaudeImportDialog::listArea()
{
    // The order in which the pages are added fixes their indices: 0 reading, 1 nothing, 2 list, 3
    // report. render() switches by these numbers, so the two must change together.
    pages_ = new QStackedWidget;
    pages_->setObjectName(QStringLiteral("importPages"));

    auto* reading = new QWidget;
    auto* readingColumn = new QVBoxLayout(reading);
    readingColumn->setSpacing(10);
    readingColumn->addStretch();
    auto* spinner = new QProgressBar;
    // Equal limits of 0 turn the bar into a busy indicator, which needs no value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    spinner->setAccessibleName(QStringLiteral("Reading Claude Code sessions…"));
    readingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    readingColumn->addWidget(secondaryLabel(QStringLiteral("Reading Claude Code sessions…"), 13), 0, Qt::AlignHCenter);
    readingColumn->addStretch();
    pages_->addWidget(reading);

    auto* nothing = new QWidget;
    nothing->setObjectName(QStringLiteral("importNothing"));
    auto* nothingColumn = new QVBoxLayout(nothing);
    nothingColumn->setSpacing(8);
    nothingColumn->addStretch();
    auto* tray = new QLabel;
    setSymbolPixmap(*tray, "tray", Palette::secondary, 40);
    markDecorative(tray);
    nothingColumn->addWidget(tray, 0, Qt::AlignHCenter);
    nothingColumn->addWidget(plainLabel(QStringLiteral("Nothing to import"), 17, QFont::DemiBold), 0, Qt::AlignHCenter);
    nothingColumn->addWidget(
        secondaryLabel(QStringLiteral("No Claude Code sessions in ~/.claude/projects that aren't imported yet."), 12.5),
        0, Qt::AlignHCenter);
    nothingColumn->addStretch();
    pages_->addWidget(nothing);

    list_ = new ClaudeImportListView;
    // setModel() takes no ownership, so the model is made a child of the view, which deletes it.
    rows_ = new ClaudeImportListModel(list_);
    list_->setModel(rows_);
    connect(list_, &ClaudeImportListView::rowPressed, this, [this](int row) { press(row); });
    pages_->addWidget(list_);
    pages_->addWidget(reportPage());
    return pages_;
}

QWidget* ClaudeImportDialog::reportPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 12, 18, 12);
    column->setSpacing(8);
    reportTitle_ = plainLabel({}, 13, QFont::DemiBold);
    reportTitle_->setObjectName(QStringLiteral("importReportTitle"));
    column->addWidget(reportTitle_);
    report_ = new QListView;
    report_->setObjectName(QStringLiteral("importReport"));
    report_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    report_->setSelectionMode(QAbstractItemView::NoSelection);
    // A row's text is a title, a line break and a reason that may be longer than the list is wide.
    report_->setWordWrap(true);
    report_->setSpacing(4);
    reportRows_ = new QStandardItemModel(report_);
    report_->setModel(reportRows_);
    column->addWidget(report_, 1);
    // Keeps the heading at the top when no candidate failed and the list is hidden.
    column->addStretch(0);
    return page;
}

QWidget* ClaudeImportDialog::footer()
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 14, 14, 14);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("importProgress"));
    progress_->setFixedWidth(160);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("Import progress"));
    row->addWidget(progress_);
    status_ = secondaryLabel({}, 12.5);
    status_->setObjectName(QStringLiteral("importStatus"));
    row->addWidget(status_);
    row->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("importCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ClaudeImportDialog::reject);
    row->addWidget(cancel_);
    import_ = new QPushButton;
    import_->setObjectName(QStringLiteral("importButton"));
    // As the default button it also answers Enter in the search field while it is enabled, so that
    // key starts the import, or closes the sheet under the report.
    import_->setDefault(true);
    connect(import_, &QPushButton::clicked, this, &ClaudeImportDialog::importSelected);
    row->addWidget(import_);
    return box;
}

void ClaudeImportDialog::load()
{
    using Candidates = std::vector<ImportCandidate>;
    // The first function works on the app model alone; the second takes its result to the state
    // and the widgets. A result without a value counts as an empty list.
    context_.actions.run<Candidates>("importCandidates", this,
        [](App::AppModel& model) { return model.importCandidates(); },
        [this](ActionResult<Candidates> result) {
            state_->candidates = result.value.value_or(Candidates{});
            refresh();
        });
}

// Cancel is connected to this slot, and QDialog sends both Escape and a close request through it,
// so one check here covers all three.
void ClaudeImportDialog::reject()
{
    // Escape and the window's close button wait for the import to end.
    if (state_->importing)
        return;
    QDialog::reject();
}

void ClaudeImportDialog::importSelected()
{
    // Its button reads "Done" under the report.
    if (state_->reporting()) {
        accept();
        return;
    }
    // A second click during an import would otherwise start another chain that draws on the same
    // state.
    if (state_->importing || state_->selected.empty())
        return;
    // The state must enter the import before importNext() reads its progress and its chosen
    // candidates.
    state_->beginImport();
    refresh();
    importNext();
}

// One candidate per call, the next asked for when the last is in, so progress moves after each.
void ClaudeImportDialog::importNext()
{
    // The pointer is borrowed and not used after this function returns: the work captures a copy
    // of the candidate, and the handler a copy of its id.
    const ImportCandidate* next = state_->nextCandidate();
    if (!next) {
        // The callback comes before accept(), which closes the sheet and so can lead to its
        // deletion. When there is a report the sheet stays open instead, and the import button
        // closes it.
        if (onImported_)
            onImported_(state_->imported);
        if (!state_->reporting())
            accept();
        return;
    }
    using Outcome = Store::ClaudeImport::ImportOutcome;
    using Refresh = App::AppModel::ImportListRefresh;
    // The session list is read again with the last call only.
    const Refresh listRefresh =
        state_->progress + 1 < state_->chosen.size() ? Refresh::WithALaterCall : Refresh::AfterThis;
    // With three chosen, progress 0 and 1 give WithALaterCall (1 < 3, 2 < 3), and progress 2 gives
    // AfterThis, since 3 < 3 is false.
    context_.actions.run<Outcome>("importClaudeSessions", this,
        [candidate = *next, listRefresh](
            App::AppModel& model) { return model.importClaudeSessions({candidate}, listRefresh); },
        [this, id = next->id](ActionResult<Outcome> result) {
            // A call that failed becomes an outcome with one failure under this candidate's id,
            // with a generic text if no error was given. The chain goes on with the next
            // candidate, so one failure does not stop the import.
            Outcome outcome = result.value.value_or(Outcome{});
            if (!result.value)
                outcome.failures.push_back({id, result.error.value_or(std::string(App::AppModel::genericFailure))});
            state_->candidateHandled(outcome);
            refresh();
            importNext();
        });
}

// A candidate's row ticks or unticks it; a folder's header ticks or unticks its candidates.
void ClaudeImportDialog::press(int row)
{
    // The key is a folder's cwd or a candidate's id depending on the row, so it has to go to the
    // matching call below. setSelected() gets the opposite of the present tick.
    const std::string key = rows_->key(row);
    if (rows_->isFolder(row))
        state_->toggleFolder(key);
    else
        state_->setSelected(key, !state_->selected.contains(key));
    refresh();
}

void ClaudeImportDialog::refresh()
{
    // The clock is an input as well, so a refresh with an unchanged state can still give a
    // different model.
    render(ClaudeImportViewModel::make(*state_, home_, context_.now()));
}

void ClaudeImportDialog::render(const ClaudeImportViewModel& model)
{
    // An equal model leaves the widgets alone. A widget property set here should therefore not be
    // changed elsewhere, as a refresh might not restore it.
    if (shown_ && *shown_ == model)
        return;
    switch (model.content) {
    case ClaudeImportViewModel::Content::Reading: pages_->setCurrentIndex(0); break;
    case ClaudeImportViewModel::Content::Nothing: pages_->setCurrentIndex(1); break;
    case ClaudeImportViewModel::Content::List: pages_->setCurrentIndex(2); break;
    case ClaudeImportViewModel::Content::Report: pages_->setCurrentIndex(3); break;
    }
    // Compares the new model with `shown_`, so it has to run before `shown_` is replaced at the
    // end.
    renderReport(model);
    rows_->setFolders(model.folders);
    allToggle_->setText(QString::fromStdString(model.allToggleTitle));
    // Told apart from the folders' buttons of the same words.
    allToggle_->setAccessibleName(allToggle_->text() + QStringLiteral(" Sessions"));
    allToggle_->setVisible(!model.allToggleTitle.empty() && model.content == ClaudeImportViewModel::Content::List);
    // Each call places its second widget after its first, so the calls build the chain from its
    // start: search, toggle, list, Cancel, import.
    setTabOrder(search_, allToggle_);
    setTabOrder(allToggle_, list_);
    setTabOrder(list_, cancel_);
    setTabOrder(cancel_, import_);
    progress_->setVisible(model.progress.has_value());
    if (model.progress) {
        // The pair holds the value first and the maximum second. The range is set before the value
        // because QProgressBar ignores a value outside its range.
        progress_->setRange(0, static_cast<int>(model.progress->second));
        progress_->setValue(static_cast<int>(model.progress->first));
    }
    status_->setText(QString::fromStdString(model.status));
    status_->setVisible(!model.status.empty());
    cancel_->setEnabled(model.cancelEnabled);
    cancel_->setVisible(model.cancelShown);
    import_->setText(QString::fromStdString(model.importTitle));
    import_->setEnabled(model.importEnabled);
    shown_ = std::make_unique<ClaudeImportViewModel>(model);
}

void ClaudeImportDialog::renderReport(const ClaudeImportViewModel& model)
{
    // Rebuilds the rows only when the title or the failures differ, so other changes to the model
    // do not reset the list.
    if (shown_ && shown_->unimported == model.unimported && shown_->reportTitle == model.reportTitle)
        return;
    reportTitle_->setText(QString::fromStdString(model.reportTitle));
    reportRows_->clear();
    for (const auto& row : model.unimported) {
        // Sighted users see title and reason as one text of two parts; the accessible roles hand
        // them to assistive tools separately, as name and description.
        auto* item = new QStandardItem(shownName(row.title) + QLatin1Char('\n') + shownLine(row.reason));
        item->setData(shownName(row.title), Qt::AccessibleTextRole);
        item->setData(shownLine(row.reason), Qt::AccessibleDescriptionRole);
        if (!row.path.empty())
            item->setToolTip(plainToolTip(shownLine(row.path)));
        // The model owns the item from here on, and the next clear() deletes it.
        reportRows_->appendRow(item);
    }
    report_->setVisible(!model.unimported.empty());
}

} // namespace Ambrel::UI
