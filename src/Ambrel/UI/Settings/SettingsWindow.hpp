#pragma once

#include "Ambrel/UI/Settings/SettingsPages.hpp"
#include "Ambrel/UIModels/Settings/SettingsPage.hpp"

#include <QWidget>

#include <optional>
#include <vector>

class QListWidget;
class QStackedWidget;

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

struct UIContext;

// The settings window's content: the pages listed for this computer beside the page the user
// defaults name. A page's content is made when the page is shown and deleted when it is left;
// the window's title is the page's title.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(UIContext& context, Platform::UserDefaults& defaults,
        SettingsPageFactories factories = settingsPageFactories(), QWidget* parent = nullptr);

    std::optional<SettingsPage> page() const { return shown_; }
    // The shown page's content.
    QWidget* pageContent() const { return content_; }
    // Shows the stored page, first moving to Account when that page is not listed. The window
    // does it as it opens, each time it comes forward and when another window chose its page.
    Q_INVOKABLE void showStoredPage();

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    void listPages(const std::vector<SettingsPage>& pages);
    // A row pressed: the page is stored again even when it shows already.
    void press(SettingsPage page);
    void showPage(SettingsPage page);
    void highlight(SettingsPage page);
    QWidget* makeContent(SettingsPage page);
    void showTitle();

    UIContext& context_;
    SettingsPageSelection selection_;
    SettingsPageFactories factories_;
    std::vector<SettingsPage> listed_;
    std::optional<SettingsPage> shown_;
    QListWidget* navigation_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace Ambrel::UI
