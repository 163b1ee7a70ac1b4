#include "Ambrel/UI/MainWindow/ClaudeImportDialog.hpp"

#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"
#include "Platform/AppDirectories.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <vector>

namespace Ambrel::UI {

namespace {

const QSize sheetSize(620, 600);

using Row = ClaudeImportViewModel::Row;
using Folder = ClaudeImportViewModel::Folder;

QLabel* secondaryLabel(const QString& text, qreal points)
{
    auto* label = plainLabel(text, points);
    setInk(*label, Palette::secondary);
    return label;
}

// "In use": orange text on an orange capsule.
class InUseBadge : public QLabel {
public:
    InUseBadge()
        : QLabel(QStringLiteral("In use"))
    {
        setObjectName(QStringLiteral("inUseBadge"));
        setFont(Theme::get().font(10.5, QFont::DemiBold));
        setContentsMargins(6, 1, 6, 1);
        setInk(*this, Palette::orange);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::get().color(Palette::orange, 0.2));
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.end();
        QLabel::paintEvent(event);
    }
};

// One candidate: its tick box, then the title with the badge, the first prompt and the time.
// A click anywhere on the row ticks it.
class CandidateRow : public QWidget {
public:
    using Model = Row;

    explicit CandidateRow(std::function<void(const std::string& id, bool on)> onTick)
        : box_(new QCheckBox)
        , title_(plainLabel({}, 13.5, QFont::Medium))
        , badge_(new InUseBadge)
        , prompt_(secondaryLabel({}, 12))
        , detail_(secondaryLabel({}, 11.5))
    {
        setObjectName(QStringLiteral("importRow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 3, 4, 3);
        row->setSpacing(10);
        row->addWidget(box_, 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(6);
        titleLine->addWidget(title_);
        titleLine->addWidget(badge_);
        titleLine->addStretch();
        lines->addLayout(titleLine);
        lines->addWidget(prompt_);
        lines->addWidget(detail_);
        row->addLayout(lines, 1);
        for (QLabel* label : {title_, prompt_, detail_})
            label->setMinimumWidth(0);
        connect(box_, &QCheckBox::toggled, this, [this, onTick = std::move(onTick)](bool on) {
            if (!rendering_)
                onTick(id_, on);
        });
    }

    void render(const Row& row)
    {
        rendering_ = true;
        id_ = row.id;
        box_->setAccessibleName(shownName(row.title));
        box_->setChecked(row.selected);
        title_->setText(shownName(row.title));
        badge_->setVisible(row.inUse);
        prompt_->setVisible(row.firstPrompt.has_value());
        prompt_->setText(shownLine(row.firstPrompt.value_or("")));
        detail_->setText(shownLine(row.detail));
        setPlainToolTip(*this, shownLine(row.tooltip));
        box_->setAccessibleDescription(shownLine(row.tooltip));
        rendering_ = false;
    }

    QCheckBox* box() const { return box_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            box_->toggle();
    }

private:
    QCheckBox* box_;
    QLabel* title_;
    QLabel* badge_;
    QLabel* prompt_;
    QLabel* detail_;
    std::string id_;
    bool rendering_ = false;
};

} // namespace

// A folder's header, with its "Select All" button, over its candidates.
class ClaudeImportDialog::FolderSection : public QWidget {
public:
    using Model = Folder;

    FolderSection(ClaudeImportDialog& dialog)
        : name_(plainLabel({}, 12.5, QFont::DemiBold))
        , path_(new ElidedLabel)
        , toggle_(new QPushButton)
        , column_(new QVBoxLayout(this))
        , rows_(*column_, [](const Row& row) { return row.id; },
              [&dialog](const Row&) {
                  return new CandidateRow([&dialog](const std::string& id, bool on) {
                      dialog.state_->setSelected(id, on);
                      dialog.refresh();
                  });
              },
              1)
    {
        setObjectName(QStringLiteral("importFolder"));
        column_->setContentsMargins(0, 6, 0, 6);
        column_->setSpacing(0);
        auto* header = new QWidget;
        auto* line = new QHBoxLayout(header);
        line->setContentsMargins(4, 4, 4, 4);
        auto* icon = new QLabel;
        setSymbolPixmap(*icon, "folder", Palette::ink, 13);
        markDecorative(icon);
        line->addWidget(icon);
        line->addWidget(name_);
        path_->setFont(Theme::get().font(11));
        setInk(*path_, Palette::secondary);
        line->addWidget(path_, 1);
        toggle_->setFlat(true);
        toggle_->setObjectName(QStringLiteral("importFolderToggle"));
        toggle_->setFont(Theme::get().font(12));
        toggle_->setCursor(Qt::PointingHandCursor);
        line->addWidget(toggle_);
        column_->addWidget(header);
        connect(toggle_, &QPushButton::clicked, this, [this, &dialog] {
            dialog.state_->toggleFolder(cwd_);
            dialog.refresh();
        });
    }

    void render(const Folder& folder)
    {
        cwd_ = folder.cwd;
        name_->setText(shownName(folder.name));
        path_->setText(shownName(folder.path));
        toggle_->setText(QString::fromStdString(folder.toggleTitle));
        toggle_->setAccessibleDescription(name_->text());
        rows_.render(folder.rows);
    }

    // Its button, then its rows' boxes, in reading order.
    std::vector<QWidget*> tabStops() const
    {
        std::vector<QWidget*> stops{toggle_};
        for (const auto& key : rows_.keys())
            stops.push_back(rows_.row(key)->box());
        return stops;
    }

private:
    QLabel* name_;
    ElidedLabel* path_;
    QPushButton* toggle_;
    QVBoxLayout* column_;
    KeyedRows<CandidateRow> rows_;
    std::string cwd_;
};

class ClaudeImportDialog::Sections : public KeyedRows<FolderSection> {
public:
    Sections(QBoxLayout& layout, ClaudeImportDialog& dialog)
        : KeyedRows<FolderSection>(layout, [](const Folder& folder) { return folder.cwd; },
              [&dialog](const Folder&) { return new FolderSection(dialog); })
    {
    }
};

ClaudeImportDialog::ClaudeImportDialog(UIContext& context, OnImported onImported, QWidget* parent)
    : QDialog(parent)
    , context_(context)
    , onImported_(std::move(onImported))
    , state_(std::make_unique<ClaudeImportState>())
    , home_(Platform::AppDirectories::home().string())
{
    setObjectName(QStringLiteral("claudeImport"));
    setWindowTitle(QStringLiteral("Import Sessions from Claude Code"));
    setFixedSize(sheetSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(divider());
    column->addWidget(listArea(), 1);
    column->addWidget(divider());
    column->addWidget(footer());
    refresh();
    load();
}

ClaudeImportDialog::~ClaudeImportDialog() = default;

ClaudeImportDialog* ClaudeImportDialog::openSheet(UIContext& context, OnImported onImported, QWidget* parent)
{
    auto* sheet = new ClaudeImportDialog(context, std::move(onImported), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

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
    column->addWidget(search_);
    return box;
}

QWidget* ClaudeImportDialog::listArea()
{
    pages_ = new QStackedWidget;
    pages_->setObjectName(QStringLiteral("importPages"));

    auto* reading = new QWidget;
    auto* readingColumn = new QVBoxLayout(reading);
    readingColumn->setSpacing(10);
    readingColumn->addStretch();
    auto* spinner = new QProgressBar;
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

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("importList"));
    sectionsLayout_ = new QVBoxLayout(list);
    sectionsLayout_->setContentsMargins(14, 4, 14, 4);
    sectionsLayout_->setSpacing(4);
    sectionsLayout_->addStretch();
    sections_ = std::make_unique<Sections>(*sectionsLayout_, *this);
    scroll->setWidget(list);
    pages_->addWidget(scroll);
    return pages_;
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
    import_->setDefault(true);
    connect(import_, &QPushButton::clicked, this, &ClaudeImportDialog::importSelected);
    row->addWidget(import_);
    return box;
}

void ClaudeImportDialog::load()
{
    using Candidates = std::vector<ImportCandidate>;
    context_.actions.run<Candidates>("importCandidates", this,
        [](App::AppModel& model) { return model.importCandidates(); },
        [this](ActionResult<Candidates> result) {
            state_->candidates = result.value.value_or(Candidates{});
            refresh();
        });
}

void ClaudeImportDialog::reject()
{
    // Escape and the window's close button wait for the import to end.
    if (state_->importing)
        return;
    QDialog::reject();
}

void ClaudeImportDialog::importSelected()
{
    if (state_->importing || state_->selected.empty())
        return;
    state_->beginImport();
    refresh();
    importNext();
}

// One candidate per call, the next asked for when the last is in, so progress moves after each.
void ClaudeImportDialog::importNext()
{
    const ImportCandidate* next = state_->nextCandidate();
    if (!next) {
        if (onImported_)
            onImported_(state_->imported);
        accept();
        return;
    }
    context_.actions.run<int>("importClaudeSessions", this,
        [candidate = *next](App::AppModel& model) { return model.importClaudeSessions({candidate}); },
        [this](ActionResult<int> result) {
            state_->candidateHandled(result.value.value_or(0));
            refresh();
            importNext();
        });
}

void ClaudeImportDialog::refresh()
{
    render(ClaudeImportViewModel::make(*state_, home_, context_.now()));
}

void ClaudeImportDialog::render(const ClaudeImportViewModel& model)
{
    if (shown_ && *shown_ == model)
        return;
    switch (model.content) {
    case ClaudeImportViewModel::Content::Reading: pages_->setCurrentIndex(0); break;
    case ClaudeImportViewModel::Content::Nothing: pages_->setCurrentIndex(1); break;
    case ClaudeImportViewModel::Content::List: pages_->setCurrentIndex(2); break;
    }
    sections_->render(model.folders);
    // Rows come after the footer's buttons were made: the keyboard still reads top to bottom.
    QWidget* previous = search_;
    for (const auto& key : sections_->keys())
        for (QWidget* stop : sections_->row(key)->tabStops()) {
            setTabOrder(previous, stop);
            previous = stop;
        }
    setTabOrder(previous, cancel_);
    setTabOrder(cancel_, import_);
    progress_->setVisible(model.progress.has_value());
    if (model.progress) {
        progress_->setRange(0, static_cast<int>(model.progress->second));
        progress_->setValue(static_cast<int>(model.progress->first));
    }
    status_->setText(QString::fromStdString(model.status));
    status_->setVisible(!model.status.empty());
    cancel_->setEnabled(model.cancelEnabled);
    import_->setText(QString::fromStdString(model.importTitle));
    import_->setEnabled(model.importEnabled);
    shown_ = std::make_unique<ClaudeImportViewModel>(model);
}

} // namespace Ambrel::UI
