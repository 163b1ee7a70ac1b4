// Shows the design pieces of the windows: a named swatch for each colour of the palette, a
// label of outside text, a note of the appearance, and each kit component on a captioned row,
// in the appearance the user chose or the desktop's. Flipping a switch prints
// "toggled <title> <true|false>". With --composer ROOT it shows a composer over the project
// folder ROOT instead and prints each prompt it sends as one line of JSON.
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/Chat/DiffPanel.hpp"
#include "Ambrel/UI/Composer/AttachmentChips.hpp"
#include "Ambrel/UI/Composer/ComposerBackground.hpp"
#include "Ambrel/UI/Composer/ComposerPlusMenu.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/Composer/SuggestionPopup.hpp"
#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/AppearancePortal.hpp"
#include "Ambrel/UI/Kit/AvatarView.hpp"
#include "Ambrel/UI/Kit/ColorSwatch.hpp"
#include "Ambrel/UI/Kit/KitStyle.hpp"
#include "Ambrel/UI/Kit/ContextUsageRow.hpp"
#include "Ambrel/UI/Kit/DesignBackdrop.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/MarkdownView.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/PlanUsageView.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/Kit/StatusBadge.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/UsageBar.hpp"
#include "Ambrel/UI/Kit/WorkingIndicator.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/Composer/PastedImageFiles.hpp"
#include "Ambrel/UIModels/Kit/Avatars.hpp"
#include "Ambrel/UIModels/Kit/ContextUsageRowModel.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "Ambrel/UIModels/Kit/PlanUsageViewModel.hpp"
#include "Ambrel/UIModels/Kit/UIPreferences.hpp"
#include "AmbrelClient/Service/User.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/XdgBrowserOpener.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>


#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace {

using namespace Ambrel::UI;

// The colour is held by reference, so an entry points at the palette's own object and the table
// copies no colour values.
struct NamedColor {
    const char* name;
    const AdaptiveColor& color;
};

// The order here is the order on screen: makeSwatches fills its grid from the first entry to the
// last. The names are typed by hand, so renaming a palette colour means changing its string here
// too.
const NamedColor paletteColors[] = {
    {"background", Palette::background},
    {"surface", Palette::surface},
    {"sidebar", Palette::sidebar},
    {"selection", Palette::selection},
    {"card", Palette::card},
    {"cardBorder", Palette::cardBorder},
    {"border", Palette::border},
    {"ink", Palette::ink},
    {"secondary", Palette::secondary},
    {"accent", Palette::accent},
    {"success", Palette::success},
    {"danger", Palette::danger},
    {"warning", Palette::warning},
    {"warningBackground", Palette::warningBackground},
    {"warningBorder", Palette::warningBorder},
    {"successBackground", Palette::successBackground},
    {"dangerBackground", Palette::dangerBackground},
    {"orange", Palette::orange},
    {"modelMenuSecondaryInk", Palette::modelMenuSecondaryInk},
    {"modelMenuPanel", Palette::modelMenuPanel},
    {"sidebarBox", Palette::sidebarBox},
    {"quickStartCode", Palette::quickStartCode},
    {"quickStartSummarize", Palette::quickStartSummarize},
    {"quickStartBrainstorm", Palette::quickStartBrainstorm},
    {"quickStartAnalyze", Palette::quickStartAnalyze},
    {"quickStartIosTesting", Palette::quickStartIosTesting},
};

// Goes to stdout after --help, and to stderr below the error message when an argument is refused.
constexpr const char* usage = "Usage: ambrel-ui-gallery [--appearance system|light|dark] [--text TEXT] [--composer ROOT]\n"
                              "Shows the windows' colours and design pieces.\n"
                              "  --appearance  overrides the stored choice for this run\n"
                              "  --text        the outside text the plain-text label shows\n"
                              "  --composer    shows a composer over the project folder ROOT instead; each\n"
                              "                prompt sent is printed as one line of JSON\n";

// The match is exact, so "Dark" or an empty word is refused. parse asks this before it converts
// the word, which keeps appearanceChoiceFromText from seeing anything but these three.
bool isChoice(std::string_view text) { return text == "system" || text == "light" || text == "dark"; }

// What the command line asked for. An empty appearance makes main fall back to the stored
// preference, and an empty composerRoot makes it open the gallery instead of a composer.
struct Options {
    std::optional<AppearanceChoice> appearance;
    QString text = QStringLiteral("Outside text, shown as it is");
    std::optional<std::string> composerRoot;
};

// Absent after --help or a bad argument, which it reports; exitCode says how to end.
std::optional<Options> parse(int argc, char** argv, int& exitCode)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        // Whatever follows counts as a value, even if it looks like an option: "--text --help"
        // shows the text "--help". An option in last place has no value and ends in the error
        // branch.
        bool hasValue = index + 1 < argc;
        // Arguments are read from left to right, so --help wins over a mistake that comes after it
        // but not over one that comes before.
        if (argument == "--help") {
            std::fputs(usage, stdout);
            exitCode = 0;
            return std::nullopt;
        }
        // A wrong word after --appearance fails this test and both tests below, and so reaches the
        // error branch. The ++index inside each branch takes the value, so the loop doesn't read
        // it again as an option.
        if (argument == "--appearance" && hasValue && isChoice(argv[index + 1])) {
            options.appearance = appearanceChoiceFromText(argv[++index]);
        } else if (argument == "--text" && hasValue) {
            options.text = QString::fromUtf8(argv[++index]);
        } else if (argument == "--composer" && hasValue) {
            // The folder is taken as given; no check is made here that it exists.
            options.composerRoot = argv[++index];
        } else {
            // index hasn't moved when this branch is reached, so "--appearance blue" is reported
            // as "--appearance", the option, and not as "blue".
            std::fprintf(stderr, "Unknown or incomplete option: %s\n%s", argv[index], usage);
            exitCode = 2;
            return std::nullopt;
        }
    }
    return options;
}

// An agent's reply with every kind of block, and a diff panel of two files.
void addRichTextSamples(QVBoxLayout* column)
{
    // Static, so that the opener outlasts this function: a link can be clicked long after the
    // return, and a local would be gone by then if the view keeps a reference to it.
    static Platform::XdgBrowserOpener browser;
    const MarkdownView::Style replyStyle{15, 12.5, 5, Palette::surface, Palette::border, Palette::secondary};
    auto* reply = new MarkdownView(replyStyle, browser);
    reply->setObjectName("replySample");
    // Besides one of each block, the text holds awkward cases: a file link beside a web link, and
    // a pipe inside code, both in the fenced block and in a table cell, where it could be mistaken
    // for a column border.
    reply->setText("## Reply sample\n"
                   "Some *emphasis*, **strong** text, ~~struck~~ words, `inline code` and a "
                   "[link](https://example.com); [a file link](file:///etc/passwd) stays text.\n"
                   "A second line of the same paragraph.\n\n"
                   "1. First step\n2. Second step\n   - nested point\n\n"
                   "> A quoted line\n> and another\n\n"
                   "```sh\nprintf 'a|b'\necho done\n```\n\n"
                   "| Name | Value |\n|---|---|\n| `a|b` | one |\n| long | a cell with more text in it |\n\n"
                   "---\n"
                   "The end.");
    column->addWidget(reply);

    auto* diffs = new DiffPanel;
    diffs->setObjectName("diffSample");
    // The hunk removes the SQL comment "-- x" and adds "-- y". With the diff's own sign in front,
    // the removed line reads "--- x", just like a file header, so the panel must tell the two
    // apart by their place in the patch. Both sides count three lines, as "-1,3 +1,3" says.
    AmbrelProtocol::FileDiff query;
    query.path = "db/q.sql";
    query.additions = 1;
    query.deletions = 1;
    query.patch = "diff --git a/db/q.sql b/db/q.sql\nindex 1a2b3c4..5d6e7f8 100644\n--- a/db/q.sql\n+++ b/db/q.sql\n"
                  "@@ -1,3 +1,3 @@\n select 1;\n--- x\n+-- y\n select 2;";
    // The opposite case: a patch with no file headers that starts at its hunk, "-0,0 +1,2" for no
    // old lines and two new ones, under a path long enough to strain the title and with the
    // truncated mark set.
    AmbrelProtocol::FileDiff notes;
    notes.path = "docs/a/very/long/folder/name/that/goes/on/NOTES.md";
    notes.additions = 2;
    notes.truncated = true;
    notes.patch = "@@ -0,0 +1,2 @@\n+first note\n+second note";
    diffs->setFiles({query, notes});
    diffs->setMinimumHeight(360);
    column->addWidget(diffs);
}

// The numbers are those of the desktop portal's color-scheme setting. An absent value gives
// "none", which stays distinct from a desktop that answers 0, "no preference"; any number other
// than 1 and 2 reads like 0.
QString desktopSchemeText(std::optional<int> scheme)
{
    if (!scheme)
        return QStringLiteral("none");
    switch (*scheme) {
    case 1: return QStringLiteral("dark");
    case 2: return QStringLiteral("light");
    default: return QStringLiteral("no preference");
    }
}

// Says which appearance is shown and what the desktop asks for, so that whoever reads the
// window can tell a change of the desktop's setting has arrived, whether it shows or not.
QLabel* makeAppearanceNote()
{
    auto* note = new QLabel;
    note->setTextFormat(Qt::PlainText);
    note->setObjectName("appearanceNote");
    note->setAccessibleDescription("Appearance");
    // Created with the note as its parent, so the portal lives as long as the label and the lambda
    // below can use both pointers while the note exists.
    auto* portal = new AppearancePortal(note);
    auto show = [note, portal] {
        auto shown = Theme::get().appearance() == Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        note->setText(QStringLiteral("Shown: %1; desktop: %2").arg(shown, desktopSchemeText(portal->colorScheme())));
    };
    // Both signals are needed because either half can change alone. With --appearance light, a
    // desktop that turns dark leaves the theme as it is, yet the note must go to "Shown: light;
    // desktop: dark".
    QObject::connect(portal, &AppearancePortal::colorSchemeChanged, note, show);
    // The theme object is shared and can outlast the note. Naming the note as context ends the
    // connection when the label is destroyed; otherwise the lambda would write to a deleted label.
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, note, show);
    // The signals report changes, so the first text has to be set by hand.
    show();
    return note;
}

// QLabel by default guesses whether its text is rich text. Fixing the format makes a caption or
// name with tags in it appear as typed.
QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Lays the palette out as pairs of a swatch and its name, two pairs to a row, which makes four
// grid columns.
QWidget* makeSwatches()
{
    auto* swatches = new QWidget;
    auto* grid = new QGridLayout(swatches);
    grid->setContentsMargins(0, 0, 0, 0);
    constexpr int pairsPerRow = 2;
    int index = 0;
    for (const auto& [name, color] : paletteColors) {
        // Index 5, cardBorder, gives row 5 / 2 = 2 and column 5 % 2 * 2 = 2, with its name in
        // column 3. The remainder is taken before the doubling, which leaves the odd columns free
        // for names.
        int row = index / pairsPerRow;
        int column = index % pairsPerRow * 2;
        auto* swatch = new ColorSwatch(color, QString::fromUtf8(name));
        // Keeps the layout from squeezing a swatch below its preferred size when the column gets
        // tight.
        swatch->setMinimumSize(swatch->sizeHint());
        grid->addWidget(swatch, row, column);
        grid->addWidget(plainLabel(QString::fromUtf8(name)), row, column + 1);
        ++index;
    }
    return swatches;
}

// A heading above a group of rows.
void addSection(QVBoxLayout& column, const QString& title)
{
    auto* heading = plainLabel(title);
    heading->setFont(Theme::get().font(15, QFont::DemiBold));
    column.addSpacing(10);
    column.addWidget(heading);
}

// How a row places its pieces: beside the caption at their own size, beside it taking the
// rest of the row, or below it across the whole row.
enum class RowShape { Compact, Filling, Below };

// One row: its caption, then the pieces. The row is named after its caption, so that window
// tests find it and can see what else it exposes.
void addRow(QVBoxLayout& column, const QString& caption, std::initializer_list<QWidget*> pieces,
            RowShape shape = RowShape::Compact)
{
    auto* row = new QWidget;
    row->setObjectName(caption);
    row->setAccessibleName(caption);
    // The two layout classes are siblings, so the conditional has no common pointer type until one
    // branch is cast to their base.
    QBoxLayout* line = shape == RowShape::Below ? static_cast<QBoxLayout*>(new QVBoxLayout(row)) : new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto* label = plainLabel(caption);
    // One caption width for the rows that run sideways makes their pieces start at the same x. A
    // caption placed above its pieces needs no such alignment.
    if (shape != RowShape::Below)
        label->setFixedWidth(100);
    line->addWidget(label, 0, Qt::AlignTop);
    for (auto* piece : pieces)
        line->addWidget(piece, shape == RowShape::Compact ? 0 : 1);
    // The stretch at the end takes up the spare width, so compact pieces stay at the left in their
    // own size. In the other shapes the pieces have stretch 1 and share that space themselves.
    if (shape == RowShape::Compact)
        line->addStretch();
    column.addWidget(row);
}

// Pieces in a grid of `perLine` columns, for a row that holds more than fits on one line.
QWidget* grid(std::initializer_list<QWidget*> pieces, int perLine)
{
    auto* holder = new QWidget;
    auto* layout = new QGridLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    int index = 0;
    for (auto* piece : pieces) {
        // With three per line, the fifth piece has index 4 and lands in row 1, column 1. perLine
        // must be above zero, since it divides. The left alignment keeps a piece at its own width
        // instead of stretching it over the cell.
        layout->addWidget(piece, index / perLine, index % perLine, Qt::AlignLeft);
        ++index;
    }
    return holder;
}

// Invented figures whose dates are set relative to the given moment, so the sample reads the same
// on any day: one date lies 4 minutes back, and the two limits end 90 minutes and 3 days ahead.
AmbrelProtocol::UsageReport sampleUsage(Foundation::Date now)
{
    using namespace AmbrelProtocol;
    UsageReport report;
    PlanUsage claude{"claude", "Claude Code", "Max", {}, Foundation::Date{now.secondsSince1970 - 240}, std::nullopt};
    claude.limits.push_back({"five_hour", "5-hour", 96, Foundation::Date{now.secondsSince1970 + 5400}, std::nullopt});
    claude.limits.push_back({"seven_day", "Weekly", 41, Foundation::Date{now.secondsSince1970 + 3 * 86400}, std::nullopt});
    report.plans.push_back(claude);
    // A plan with no limits and a message in their place, so the view's other form is shown as
    // well.
    report.plans.push_back({"codex", "Codex", std::nullopt, {}, now, "Sign in to Codex to see its usage."});
    return report;
}

// Builds the middle column of the gallery. The row captions become object names through addRow, so
// changing one also changes what window tests look for.
QWidget* makeDesignComponents()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    addSection(*column, "Design components");
    auto* backdrop = new DesignBackdrop;
    backdrop->setFixedSize(120, 36);
    addRow(*column, "Backdrop", {backdrop});
    addRow(*column, "Brand mark", {new AmbrelMark(40)});
    auto* header = new DesignHeader("Pair a device",
        "Scan the code with the phone, or type the connection code shown below it.", "iphone.gen3.radiowaves.left.and.right");
    addRow(*column, "Header", {header}, RowShape::Filling);
    addRow(*column, "Icon tile", {new DesignIcon("sparkles", Palette::accent), new DesignIcon("checkmark.shield", Palette::success)});
    auto* note = new DesignInfo("The phone talks to this computer through the relay; every message is encrypted end to end.");
    addRow(*column, "Note", {note}, RowShape::Filling);
    auto* keepAwake = new DesignToggle("Keep awake");
    QObject::connect(keepAwake, &DesignToggle::toggled, keepAwake, [](bool on) {
        std::printf("toggled Keep awake %s\n", on ? "true" : "false");
        // Output to a pipe is buffered in blocks, so without the flush a program reading it would
        // not see the switch change until much later.
        std::fflush(stdout);
    });
    addRow(*column, "Switch row", {keepAwake}, RowShape::Filling);
    auto* disabled = new DesignPrimaryButton("Continue");
    // Shown next to an enabled button with the same title, so the two looks can be compared.
    disabled->setEnabled(false);
    addRow(*column, "Primary button", {new DesignPrimaryButton("Continue"), disabled});
    using AmbrelProtocol::SessionStatus;
    addRow(*column, "Status badges",
        {grid({new StatusBadge(SessionStatus::Idle), new StatusBadge(SessionStatus::Running),
               new StatusBadge(SessionStatus::Waiting), new StatusBadge(SessionStatus::Done),
               new StatusBadge(SessionStatus::Error), new StatusBadge(SessionStatus::Paused)},
              3)});
    column->addStretch();
    return page;
}

QWidget* makeUsageAndPeople()
{
    // Read once and passed to the sample data and to the models, so ages and remaining times are
    // all reckoned from the same instant.
    auto now = Foundation::Date::now();
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    addSection(*column, "Usage");
    auto bar = [](double fraction) {
        auto* usageBar = new UsageBar(7);
        usageBar->setFixedWidth(66);
        usageBar->setFraction(fraction);
        return usageBar;
    };
    addRow(*column, "Usage bars", {bar(0.3), bar(0.85), bar(0.96)});
    auto* plans = new PlanUsageView;
    plans->render(PlanUsageViewModel::make(sampleUsage(now), now));
    addRow(*column, "Plan usage", {plans}, RowShape::Below);
    auto* context = new ContextUsageRow;
    context->render(ContextUsageRowModel::make({45'200, 200'000, now}));
    addRow(*column, "Context usage", {context}, RowShape::Below);

    addSection(*column, "People and agents");
    // The avatars cover a missing user and one with nothing but an id set. The third takes the
    // style at index 14, so the list must hold at least fifteen.
    AmbrelClient::User user;
    user.id = "abc";
    addRow(*column, "Avatar", {new AvatarView(Avatars::styleFor(std::nullopt), 40), new AvatarView(Avatars::styleFor(user), 40),
                               new AvatarView(Avatars::all().at(14), 24)});
    addRow(*column, "Agent tile", {new AgentIcon("claude", 28), new AgentIcon("codex", 28), new AgentIcon("gemini", 28),
                                   new AgentIcon("my-agent", 28)});
    addRow(*column, "Agent label", {new AgentLabel("copilot", "Copilot"), new AgentLabel("my-agent", "My Agent")});

    addSection(*column, "Activity");
    addRow(*column, "Ring", {new SparkMark(18)});
    // The start lies 75 seconds back, so the line opens as work already under way for 1 minute 15.
    // The clock is passed as a function because the fixed value of now would keep the elapsed time
    // from growing.
    auto* working = new WorkingIndicator("Thinking about the build", Foundation::Date{now.secondsSince1970 - 75}, 13,
                                         [] { return Foundation::Date::now(); });
    addRow(*column, "Working line", {working}, RowShape::Filling);
    column->addStretch();
    return page;
}

QWidget* makeGallery(const Options& options)
{
    auto* page = new QWidget;
    auto* columns = new QHBoxLayout(page);
    // Has no parent yet. addLayout below hands it to the page's layout, and the widgets added to
    // it become children of the page at that point.
    auto* first = new QVBoxLayout;
    // Through the windows' policy for outside text: markup shows as typed, control and bidi
    // characters as escapes.
    auto* plain = new QLabel(shownLines(options.text.toStdString()));
    // Needed as well as shownLines: markup passes through that as typed, and a label left to guess
    // could then render it.
    plain->setTextFormat(Qt::PlainText);
    plain->setObjectName("outsideText");
    // A label's accessible name is its text, which is what readers get.
    plain->setAccessibleDescription("Outside text");
    first->addWidget(plain);
    first->addWidget(makeAppearanceNote());
    first->addWidget(makeSwatches());
    first->addStretch();
    columns->addLayout(first);
    columns->addSpacing(10);
    auto* design = makeDesignComponents();
    // Fixed widths keep long texts from pushing the columns apart; the texts have to wrap or be
    // cut within them.
    design->setFixedWidth(470);
    columns->addWidget(design, 0, Qt::AlignTop);
    columns->addSpacing(10);
    auto* usage = makeUsageAndPeople();
    usage->setFixedWidth(340);
    columns->addWidget(usage, 0, Qt::AlignTop);
    columns->addSpacing(10);
    auto* richText = new QWidget;
    auto* richColumn = new QVBoxLayout(richText);
    richColumn->setContentsMargins(0, 0, 0, 0);
    addRichTextSamples(richColumn);
    richText->setFixedWidth(460);
    columns->addWidget(richText, 0, Qt::AlignTop);
    columns->addStretch();
    // The three fixed columns take 470 + 340 + 460 = 1270 pixels, the whole width main gives the
    // window, before the swatches and gaps are counted. The page therefore has to scroll.
    auto* scroll = new QScrollArea;
    scroll->setWidget(page);
    // Lets the page grow with a larger window; in a smaller one it stops at its minimum size and
    // scrolls.
    scroll->setWidgetResizable(true);
    scroll->setWindowTitle("Ambrel UI Gallery");
    return scroll;
}

// A composer as a hosting screen places it: the attachments above the editor, "+" beside it,
// the suggestion list floating over them. It sends as the screens do: nothing when empty,
// else a draft is kept, the composer cleared and the prompt printed.
class ComposerSample : public QWidget {
public:
    // services() runs while the members are still being built. It uses actions_ and worker_, which
    // are ready because they are declared before state_; editor_ has no value yet at that point.
    explicit ComposerSample(const std::string& root)
        : state_(services())
    {
        setWindowTitle("Ambrel Composer");
        state_.setRoot(std::filesystem::path(root));
        // One command with a description and one without, so the suggestion list shows both forms.
        state_.setCommands({{"compact", "Shrink the conversation", std::nullopt}, {"review", std::nullopt, std::nullopt}});
        auto* column = new QVBoxLayout(this);
        column->addStretch();
        // Captures nothing, so the chips and the editor can each keep a copy after the constructor
        // returns. It prints the path instead of opening the file.
        auto preview = [](const std::filesystem::path& file) {
            std::printf("preview %s\n", file.c_str());
            std::fflush(stdout);
        };
        column->addWidget(new AttachmentChips(state_, worker_, preview));
        auto* row = new QHBoxLayout;
        row->addWidget(new ComposerPlusMenu(state_, worker_), 0, Qt::AlignTop);
        editor_ = new ComposerTextView(&state_);
        editor_->setPlaceholderText("Ask the agent, @ to mention a file, / for commands");
        editor_->setOnPreview(preview);
        // The callback holds this object's address, which stays valid because the destructor
        // deletes the editor before the object goes.
        editor_->setOnSubmit([this] { send(); });
        row->addWidget(editor_, 1);
        column->addLayout(row);
        auto* popup = new SuggestionPopup(state_, this);
        popup->setAnchor(editor_);
        // Reacts to the editor's height and ignores the other fields. The anchor is set again
        // after the resize, in that order, so that the list is placed against the editor's new
        // size.
        state_.observe([this, popup](ComposerField field) {
            if (field == ComposerField::EditorHeight) {
                editor_->setFixedHeight(int(state_.editorHeight()));
                popup->setAnchor(editor_);
            }
        });
        // The observer handles later changes; this gives the editor its height before any has
        // come.
        editor_->setFixedHeight(int(state_.editorHeight()));
    }

    // C++ runs this body first, then destroys the members, then the base. Direct children are
    // enough, because deleting one deletes its own descendants; a list with nested widgets in it
    // would come to hold pointers already freed.
    ~ComposerSample() override
    {
        // The views hold the state, which goes with this object's members, before QWidget's
        // own destructor would delete them.
        for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
    }

    // Puts the cursor in the editor whenever the window is shown, so typing can start without a
    // click.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        editor_->setFocus();
    }

private:
    // Takes the usual set of background services and points its defaults at the same user defaults
    // main reads its preferences from. Call it once actions_ and worker_ exist.
    ComposerServices services()
    {
        auto services = backgroundComposerServices(actions_, worker_, this);
        services.defaults = &Ambrel::Support::userDefaults();
        return services;
    }

    // Runs when the editor submits. The prompt and the snapshot are both taken before clear(),
    // which would leave them nothing to hold. An empty prompt returns early, so an earlier draft
    // stays and no line is printed.
    void send()
    {
        const auto input = state_.makePromptInput();
        if (input.isEmpty())
            return;
        draft_ = state_.makeDraftSnapshot();
        state_.clear();
        // The line break ends one record, so a reader can split the output by lines; dates inside
        // are written as milliseconds since 1970.
        std::printf("%s\n", Foundation::encodeJSONText(input, Foundation::DateForm::MillisecondsSince1970).c_str());
        std::fflush(stdout);
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The state is made from services that use the actions and the worker, so it must
    // come after both and go before them.
    ModelActions actions_{nullptr};
    UIWorker worker_;
    ComposerState state_;
    // Owned by this widget as a child, not by this pointer; set in the constructor's body.
    ComposerTextView* editor_;
    std::optional<ComposerState::DraftSnapshot> draft_;
};

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    // Comes before QApplication, so --help and a bad argument end the program without a display.
    // It also means that Qt's own options, such as -platform, are refused here as unknown.
    auto options = parse(argc, argv, exitCode);
    if (!options)
        return exitCode;
    QApplication application(argc, argv);
    // Set before any widget is created, so they all start out with it. The application takes
    // ownership of the style.
    QApplication::setStyle(new Ambrel::UI::KitStyle);
    UIPreferences preferences(Ambrel::Support::userDefaults());
    // The command line wins over the stored choice, and nothing is written back here. The theme
    // must be settled before the widgets are built, since addSection, for one, takes its font from
    // it.
    Theme::get().setChoice(options->appearance.value_or(preferences.appearance()));
    Theme::get().setReduceMotion(preferences.reduceMotion());
    if (options->composerRoot) {
        // Clears out pasted images older than a day before a composer opens; younger ones stay, so
        // one pasted an hour ago is still there. The gallery leaves the folder alone.
        PastedImageFiles(PastedImageFiles::defaultFolder()).removeOlderThan(std::chrono::hours(24));
        // A local declared after the application is destroyed before it, so the widgets go while
        // QApplication still exists, as Qt requires.
        ComposerSample composer(*options->composerRoot);
        composer.resize(720, 320);
        composer.show();
        return application.exec();
    }
    auto* gallery = makeGallery(*options);
    gallery->resize(1270, 790);
    gallery->show();
    return application.exec();
}
