#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

class ComposerCardView;
class ComposerState;
class LandingRequests;
class NewSessionLandingView;
class NewSessionPort;
class PendingSettingsMenus;
struct AdaptiveColor;
class ProjectPicker;
struct UIContext;

// The form both new-session screens share: the landing page around a composer card with the
// project picker and the chosen agent's settings, the agent chooser the screen gives, and
// under the card why the agent's models did not load. It takes the window's landing requests
// once each and follows the title; the choice and the start belong to the port. Widgets the
// screen adds sit above the card or below it.
class NewSessionForm : public QWidget {
    Q_OBJECT
public:
    NewSessionForm(UIContext& context, LandingRequests& landing, Platform::UserDefaults& defaults, NewSessionPort& port,
        QWidget* agentChooser, QWidget* parent = nullptr);
    ~NewSessionForm() override;

    QString title() const;
    ComposerState& draft() const { return *draft_; }
    bool draftIsEmpty() const;
    ComposerCardView* card() const { return card_; }
    ProjectPicker* projectPicker() const { return projectPicker_; }
    PendingSettingsMenus* leadingSettings() const { return leadingSettings_; }
    PendingSettingsMenus* trailingSettings() const { return trailingSettings_; }
    NewSessionLandingView* landing() const { return landingView_; }
    QLabel* loadError() const { return loadError_; }

    void addAbove(QWidget* widget);
    void addBelow(QWidget* widget);
    // A caption line for under the card, in line with the card's edge (not its shadow's),
    // hidden until it has something to say.
    static QLabel* makeNote(const QString& objectName, const AdaptiveColor& ink);
    // The project picker and the leading settings; the card's own controls stay.
    void setPickersEnabled(bool enabled);
    void setAgentId(const std::string& agentId);
    // Applies the window's landing request, if one waits, and clears it.
    void takeLandingRequest();
    void updateComposerRoot();

signals:
    void titleChanged();
    // A landing request was applied.
    void landed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void renderLoadError();

    UIContext& context_;
    LandingRequests& landing_;
    NewSessionPort& port_;
    std::unique_ptr<ComposerState> draft_;
    int landingToken_;
    QString title_;
    QWidget* accessory_ = nullptr;
    ProjectPicker* projectPicker_ = nullptr;
    PendingSettingsMenus* leadingSettings_ = nullptr;
    PendingSettingsMenus* trailingSettings_ = nullptr;
    ComposerCardView* card_ = nullptr;
    QLabel* loadError_ = nullptr;
    NewSessionLandingView* landingView_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    int aboveCount_ = 0;
};

} // namespace Ambrel::UI
