#pragma once

#include <QWidget>

#include <optional>

namespace Ambrel::UI {

struct UIContext;

// The Mode page of the settings: the chooser while signed in (first-run texts while no mode
// is stored), else a note to sign in first.
class ClientModeSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ClientModeSettingsView(UIContext& context, QWidget* parent = nullptr);

private:
    void showContent(bool signedIn);

    UIContext& context_;
    std::optional<bool> showsChooser_;
    QWidget* content_ = nullptr;
};

} // namespace Ambrel::UI
