// Shows the design pieces of the windows: a named swatch for each colour of the palette, a
// label of outside text and a note of the appearance, in the one the user chose or the desktop's.
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/UI/Kit/AppearancePortal.hpp"
#include "Ambrel/UI/Kit/ColorSwatch.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "Ambrel/UIModels/Kit/UIPreferences.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>
#include <string_view>

namespace {

using namespace Ambrel::UI;

struct NamedColor {
    const char* name;
    const AdaptiveColor& color;
};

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

constexpr const char* usage = "Usage: ambrel-ui-gallery [--appearance system|light|dark] [--text TEXT]\n"
                              "Shows the windows' colours and design pieces.\n"
                              "  --appearance  overrides the stored choice for this run\n"
                              "  --text        the outside text the plain-text label shows\n";

bool isChoice(std::string_view text) { return text == "system" || text == "light" || text == "dark"; }

struct Options {
    std::optional<AppearanceChoice> appearance;
    QString text = QStringLiteral("Outside text, shown as it is");
};

// Absent after --help or a bad argument, which it reports; exitCode says how to end.
std::optional<Options> parse(int argc, char** argv, int& exitCode)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        bool hasValue = index + 1 < argc;
        if (argument == "--help") {
            std::fputs(usage, stdout);
            exitCode = 0;
            return std::nullopt;
        }
        if (argument == "--appearance" && hasValue && isChoice(argv[index + 1])) {
            options.appearance = appearanceChoiceFromText(argv[++index]);
        } else if (argument == "--text" && hasValue) {
            options.text = QString::fromUtf8(argv[++index]);
        } else {
            std::fprintf(stderr, "Unknown or incomplete option: %s\n%s", argv[index], usage);
            exitCode = 2;
            return std::nullopt;
        }
    }
    return options;
}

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
    auto* portal = new AppearancePortal(note);
    auto show = [note, portal] {
        auto shown = Theme::get().appearance() == Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        note->setText(QStringLiteral("Shown: %1; desktop: %2").arg(shown, desktopSchemeText(portal->colorScheme())));
    };
    QObject::connect(portal, &AppearancePortal::colorSchemeChanged, note, show);
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, note, show);
    show();
    return note;
}

QWidget* makeGallery(const Options& options)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* plain = new QLabel(options.text);
    plain->setTextFormat(Qt::PlainText);
    plain->setObjectName("outsideText");
    // A label's accessible name is its text, which is what readers must get unchanged.
    plain->setAccessibleDescription("Outside text");
    column->addWidget(plain);
    column->addWidget(makeAppearanceNote());
    auto* grid = new QGridLayout;
    int row = 0;
    for (const auto& [name, color] : paletteColors) {
        auto* label = new QLabel(QString::fromUtf8(name));
        label->setTextFormat(Qt::PlainText);
        grid->addWidget(new ColorSwatch(color, QString::fromUtf8(name)), row, 0);
        grid->addWidget(label, row, 1);
        ++row;
    }
    column->addLayout(grid);
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    scroll->setWindowTitle("Ambrel UI Gallery");
    return scroll;
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    auto options = parse(argc, argv, exitCode);
    if (!options)
        return exitCode;
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    UIPreferences preferences(Ambrel::Support::userDefaults());
    Theme::get().setChoice(options->appearance.value_or(preferences.appearance()));
    auto* gallery = makeGallery(*options);
    gallery->resize(420, 640);
    gallery->show();
    return application.exec();
}
