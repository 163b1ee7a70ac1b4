#pragma once

#include "Ambrel/UIModels/Kit/AppearanceChoice.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace Ambrel::UI {

class AppearancePortal;

// The one look of every window: the appearance in effect and what the palette's colours, the
// fonts and the symbols are in it. Widgets ask it while they paint, or on appearanceChanged,
// and keep no resolved colour. Lives on the GUI thread.
class Theme : public QObject {
    Q_OBJECT
public:
    // Made on the first call, after the application.
    static Theme& get();

    Appearance appearance() const { return appearance_; }
    void setChoice(AppearanceChoice choice);
    AppearanceChoice choice() const { return choice_; }

    QColor color(const AdaptiveColor& adaptive, qreal opacity = 1) const;

    // One point of the design is one logical pixel.
    QFont font(qreal points, QFont::Weight weight = QFont::Normal) const;
    // The system's fixed-width font at 12.5 and 11.5.
    QFont mono() const;
    QFont monoSmall() const;
    // The fixed-width font at any size and weight.
    QFont mono(qreal points, QFont::Weight weight = QFont::Normal) const;

    // The named symbol, size × size logical pixels, in the tint. A name without a picture is
    // logged once and shows a placeholder.
    QPixmap symbol(std::string_view specName, const QColor& tint, int size) const;
    // The icon's shape, size × size logical pixels, filled with the tint.
    static QPixmap tinted(const QIcon& mask, const QColor& tint, int size);

    // Whether animations stop; the program copies the user's setting here, as it does the
    // appearance, so that every moving piece follows it however deep it sits.
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);

signals:
    void appearanceChanged(Ambrel::UI::Appearance appearance);
    void reduceMotionChanged(bool reduce);

private:
    Theme();
    void update();
    void applyPalette();
    QPixmap makeSymbol(std::string_view specName, const QColor& tint, int size) const;

    AppearancePortal* portal_ = nullptr;
    AppearanceChoice choice_ = AppearanceChoice::System;
    bool platformIsDark_ = false;
    Appearance appearance_ = Appearance::Light;
    bool reduceMotion_ = false;
    mutable std::set<std::string, std::less<>> unmappedLogged_;
    // Symbols are asked for on every paint; each tinted picture is made once per appearance.
    mutable std::map<std::string, QPixmap, std::less<>> symbols_;
};

} // namespace Ambrel::UI
