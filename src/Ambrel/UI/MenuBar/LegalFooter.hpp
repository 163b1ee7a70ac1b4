#pragma once

#include <QWidget>

namespace Platform {
class BrowserOpener;
}

namespace Ambrel::UI {

// "By continuing you agree to the Terms of Use and Privacy Policy", the two links opening the
// service's pages in the browser when the service has a web address.
class LegalFooter : public QWidget {
    Q_OBJECT
public:
    explicit LegalFooter(Platform::BrowserOpener& browser, QWidget* parent = nullptr);

private:
    void open(const char* page);

    Platform::BrowserOpener& browser_;
};

} // namespace Ambrel::UI
