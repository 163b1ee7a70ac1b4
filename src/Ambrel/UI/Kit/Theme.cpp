/*
 * Resolves colours, fonts and symbols for the appearance in effect and keeps the application's
 * palette in step with it. The appearance is worked out from the user's choice, the portal's
 * colour scheme and the darkness of the platform's palette. A change in the choice or the scheme
 * runs through one update step, which does nothing further unless the result differs; otherwise it
 * drops the cached symbols, sets the palette and then signals the widgets. Symbols are drawn as
 * masks filled with a tint and cached by everything that affects the picture.
 */
#include "Ambrel/UI/Kit/Theme.hpp"

#include "Ambrel/UI/Kit/AppearancePortal.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UIModels/Kit/SymbolSource.hpp"
#include "Platform/Logger.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>

namespace Ambrel::UI {

namespace {

const Platform::Logger& themeLog()
{
    static const Platform::Logger log("theme");
    return log;
}

// Symbols come from this theme whatever the desktop's icon theme is: they are drawn as masks.
const QString symbolTheme = QStringLiteral("Adwaita");

QColor opaque(Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QFont sized(QFont font, qreal points)
{
    // Point sizes are measured against the logical resolution, which QT_FONT_DPI may change.
    qreal dpi = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY() : 96;
    // Turns logical pixels into points: at 96 dots per inch, 12.5 becomes 12.5 * 72 / 96 = 9.375
    // points, which is 12.5 pixels high again on the screen.
    font.setPointSizeF(points * 72.0 / dpi);
    return font;
}

// Platforms without a desktop theme (offscreen, among others) search only the resources for
// icon themes; the desktop's icon folders are where the symbols are.
void addDesktopIconFolders()
{
    auto folders = QIcon::themeSearchPaths();
    for (const auto& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
        // Appending keeps the existing folders first in the search, and the check keeps a folder
        // from being listed twice.
        if (!folders.contains(folder))
            folders.append(folder);
    }
    QIcon::setThemeSearchPaths(folders);
}

} // namespace

Theme& Theme::get()
{
    // The constructor makes the application object its parent, so the theme is destroyed with the
    // application and not during static destruction.
    static auto* theme = new Theme();
    return *theme;
}

Theme::Theme()
    : QObject(qApp)
{
    // The platform's own palette, before ours replaces it.
    platformIsDark_ = isDark(QGuiApplication::palette());
    QIcon::setThemeName(symbolTheme);
    addDesktopIconFolders();
    installDecorativeFilter();
    portal_ = new AppearancePortal(this);
    connect(portal_, &AppearancePortal::colorSchemeChanged, this, [this] { update(); });
    // Needs the portal, so it comes after that is made. It sets the member directly instead of
    // calling update(), which would skip the palette if the result equalled the default Light.
    appearance_ = resolveAppearance(choice_, portal_->colorScheme(), platformIsDark_);
    applyPalette();
}

void Theme::setChoice(AppearanceChoice choice)
{
    choice_ = choice;
    update();
}

void Theme::setReduceMotion(bool reduce)
{
    // Setting the same value again emits nothing, so listeners hear of real changes only.
    if (reduce == reduceMotion_)
        return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged(reduce);
}

void Theme::update()
{
    auto appearance = resolveAppearance(choice_, portal_->colorScheme(), platformIsDark_);
    if (appearance == appearance_)
        return;
    // The new appearance is stored first because color() resolves against it. The palette and the
    // emptied cache follow, and the signal comes last, so that slots which fetch colours or
    // symbols get the new ones.
    appearance_ = appearance;
    // The keys contain the tint, so an old picture could not be taken for a new one; clearing
    // frees those made in the old tints.
    symbols_.clear();
    applyPalette();
    emit appearanceChanged(appearance_);
}

void Theme::applyPalette()
{
    QPalette palette;
    auto set = [&](QPalette::ColorRole role, const AdaptiveColor& adaptive) { palette.setColor(role, color(adaptive)); };
    set(QPalette::Window, Palette::background);
    set(QPalette::WindowText, Palette::ink);
    set(QPalette::Base, Palette::surface);
    set(QPalette::AlternateBase, Palette::sidebar);
    set(QPalette::Text, Palette::ink);
    set(QPalette::Button, Palette::surface);
    set(QPalette::ButtonText, Palette::ink);
    set(QPalette::ToolTipBase, Palette::card);
    set(QPalette::ToolTipText, Palette::ink);
    set(QPalette::PlaceholderText, Palette::secondary);
    set(QPalette::Highlight, Palette::accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    set(QPalette::Link, Palette::accent);
    set(QPalette::Mid, Palette::border);
    set(QPalette::Midlight, Palette::border);
    set(QPalette::Dark, Palette::cardBorder);
    set(QPalette::Light, Palette::background);
    // The calls above set a role in every colour group, so the disabled group has to be overridden
    // after them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, color(Palette::secondary));
    QApplication::setPalette(palette);
}

QColor Theme::color(const AdaptiveColor& adaptive, qreal opacity) const
{
    auto resolved = opaque(adaptive.resolve(appearance_));
    // An opacity outside 0 to 1 is clamped, so 1.4 paints as fully opaque.
    resolved.setAlphaF(static_cast<float>(std::clamp<qreal>(opacity, 0, 1)));
    return resolved;
}

QFont Theme::font(qreal points, QFont::Weight weight) const
{
    auto font = sized(QApplication::font(), points);
    font.setWeight(weight);
    return font;
}

QFont Theme::mono() const { return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 12.5); }

QFont Theme::monoSmall() const { return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11.5); }

QFont Theme::mono(qreal points, QFont::Weight weight) const
{
    auto font = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points);
    font.setWeight(weight);
    return font;
}

QPixmap Theme::symbol(std::string_view specName, const QColor& tint, int size) const
{
    // Includes the device pixel ratio, so a screen with another scale gets a picture of its own
    // resolution and not a stretched one.
    const std::string key = std::string(specName) + '/' + std::to_string(tint.rgba()) + '/' + std::to_string(size) + '/'
        + std::to_string(qApp->devicePixelRatio());
    auto cached = symbols_.find(key);
    if (cached == symbols_.end())
        cached = symbols_.emplace(key, makeSymbol(specName, tint, size)).first;
    return cached->second;
}

QPixmap Theme::makeSymbol(std::string_view specName, const QColor& tint, int size) const
{
    auto source = symbolSource(specName);
    // insert() reports true only for a name not seen before, which keeps repeated paints from
    // filling the log.
    if (!source && unmappedLogged_.insert(std::string(specName)).second)
        themeLog().warning("No picture for the symbol " + std::string(specName));
    QIcon icon;
    if (source && !source->themeIcon.empty())
        icon = QIcon::fromTheme(QString::fromStdString(source->themeIcon));
    // Reached with a null icon when the name has no source, names no theme icon, or names one that
    // the theme lacks. The source's own resource is tried next, and the placeholder stands in when
    // there is none.
    if (icon.isNull())
        icon = QIcon(QString::fromStdString(source && !source->resource.empty() ? source->resource
                                                                                : std::string(missingSymbolResource)));
    return tinted(icon, tint, size);
}

QPixmap Theme::tinted(const QIcon& mask, const QColor& tint, int size)
{
    QPixmap pixmap = mask.pixmap(QSize(size, size), qApp->devicePixelRatio());
    // A painter cannot be opened on a null pixmap, so an icon that gives no picture is passed back
    // as it is.
    if (pixmap.isNull())
        return pixmap;
    // Symbols are masks: keep their shape, paint it in the tint.
    QPainter painter(&pixmap);
    // SourceIn keeps the fill only in proportion to the alpha already there: clear pixels stay
    // clear, and a half-covered edge pixel gets the tint at half strength.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in device pixels while the painter works in logical ones, so at a ratio of
    // 2 it reaches past the picture and is clipped.
    painter.fillRect(pixmap.rect(), tint);
    return pixmap;
}

} // namespace Ambrel::UI
