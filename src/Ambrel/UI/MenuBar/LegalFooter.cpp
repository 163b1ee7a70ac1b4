/*
 * Builds a centred line of text with two link buttons and opens the matching legal page in the
 * browser. Each button passes its page name to open, which turns it into an address under the
 * server's base URL. The browser opener is held by reference, so it must outlive the footer.
 */
#include "Ambrel/UI/MenuBar/LegalFooter.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/ServiceAddress.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MenuBar/TextButton.hpp"
#include "Ambrel/UIModels/MenuBar/LegalLinks.hpp"
#include "Platform/BrowserOpener.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include <exception>

namespace Ambrel::UI {

namespace {

constexpr qreal footerPoints = 12;

QLabel* footerText(const QString& text)
{
    auto* label = plainLabel(text, footerPoints);
    setInk(*label, Palette::secondary);
    return label;
}

} // namespace

LegalFooter::LegalFooter(Platform::BrowserOpener& browser, QWidget* parent)
    : QWidget(parent)
    , browser_(browser)
{
    setObjectName(QStringLiteral("legalFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Equal stretches at both ends keep the sentence centred.
    row->addStretch();
    row->addWidget(footerText(QStringLiteral("By continuing you agree to the")));
    auto* terms = new TextButton(QStringLiteral("Terms of Use"), Palette::accent, footerPoints);
    connect(terms, &QPushButton::clicked, this, [this] { open("terms"); });
    row->addWidget(terms);
    row->addWidget(footerText(QStringLiteral("and")));
    auto* privacy = new TextButton(QStringLiteral("Privacy Policy"), Palette::accent, footerPoints);
    connect(privacy, &QPushButton::clicked, this, [this] { open("privacy"); });
    row->addWidget(privacy);
    row->addStretch();
}

void LegalFooter::open(const char* page)
{
    // When no address can be made for the page, the click has no effect.
    const auto url = legalPageURL(Support::serverBaseURL(), page);
    if (!url)
        return;
    // open runs from a button's signal, and Qt does not support exceptions leaving a slot, so a
    // failure is logged with the page's name and ends here.
    try {
        browser_.open(*url);
    } catch (const std::exception& error) {
        Support::appLogger().error(std::string("Could not open the ") + page + " page: " + error.what());
    }
}

} // namespace Ambrel::UI
