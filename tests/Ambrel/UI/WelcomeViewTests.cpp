// The welcome page: the brand panel keeps its look in either appearance, the column beside it
// follows the appearance, and the form keeps the room it needs in a short window.
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MenuBar/BrandPanel.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "Ambrel/UI/MenuBar/WelcomeView.hpp"
#include "WidgetTestSupport.hpp"

#include <QTest>

#include <memory>

using namespace Ambrel::UI;

namespace {

// Draws the welcome page at fixed window sizes and measures the result: sampled pixels for the
// colours, label and form geometry for the layout. Each test builds its own fake context and view,
// but the theme is a single object shared by the whole process. A test that switches it therefore
// has to put Light back for the tests that follow, which this guard does in its destructor.
struct LightAfterWelcome {
    ~LightAfterWelcome() { Theme::get().setChoice(AppearanceChoice::Light); }
};

// The page shown at `size`, laid out.
std::unique_ptr<WelcomeView> shownAt(UITest::FakeUIContext& context, QSize size)
{
    auto view = std::make_unique<WelcomeView>(context);
    view->resize(size);
    view->show();
    QCoreApplication::sendPostedEvents();
    QTest::qWait(0);
    return view;
}

} // namespace

TEST(WelcomeView, TheBrandPanelLooksTheSameInEitherAppearanceAndTheFormColumnFollows)
{
    // Declared first, so it is destroyed last: Light comes back once the view is gone, even if the
    // test leaves early.
    LightAfterWelcome restore;
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Auth}, [](ModelState& state) {
        state.auth.value = Ambrel::App::AppModel::Auth::SignedOut{};
    });
    WelcomeView view(context);
    view.resize(1180, 760);
    view.show();
    const QPoint panelCorner(4, 4);
    // Eight pixels beyond the panel's right edge, so the sample falls on the column's own
    // background.
    const QPoint columnCorner(BrandPanel::panelWidth + 8, 4);
    for (const auto appearance : {AppearanceChoice::Light, AppearanceChoice::Dark}) {
        Theme::get().setChoice(appearance);
        QCoreApplication::sendPostedEvents();
        const QImage image = UITest::grab(view);
        EXPECT_EQ(UITest::pixel(image, panelCorner), std::make_tuple(25, 25, 25));
        const QColor background = Theme::get().color(Palette::background);
        EXPECT_EQ(UITest::pixel(image, columnCorner),
            std::make_tuple(background.red(), background.green(), background.blue()));
        UITest::saveArtifact(image, appearance == AppearanceChoice::Dark ? "welcome-dark" : "welcome-light");
    }
}

TEST(WelcomeView, AShortWindowScrollsTheFormColumnRatherThanSqueezingTheForm)
{
    UITest::FakeUIContext context;
    const auto view = shownAt(context, QSize(1180, 400));
    const LoginForm& form = view->form();
    // The right side is the height the layout needs at the width the form really got. A squeezed
    // form would be lower than that.
    EXPECT_GE(form.height(), form.layout()->totalHeightForWidth(form.width()));
}

// Each of the headline's two lines fits the panel on a line of its own, whatever the font.
TEST(WelcomeView, TheHeadlineKeepsItsTwoLines)
{
    UITest::FakeUIContext context;
    const auto view = shownAt(context, QSize(1180, 760));
    auto* headline = UITest::child<WrapLabel>(*view, "brandHeadline");
    const QFontMetrics metrics(headline->font());
    for (const QString& line : headline->text().split('\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), headline->width()) << line.toStdString();
    // Two lines take about two line spacings, so staying below three shows that neither line
    // wrapped again.
    EXPECT_LT(headline->heightForWidth(headline->width()), 3 * metrics.lineSpacing());
    EXPECT_LE(headline->font().pointSizeF(), Theme::get().font(32, QFont::Bold).pointSizeF());
}

TEST(WelcomeView, AtTheSmallestHeightTheBrandPanelCutsItsBottomRatherThanItsHeadline)
{
    UITest::FakeUIContext context;
    const auto view = shownAt(context, QSize(920, 560));
    auto* panel = view->findChild<BrandPanel*>();
    ASSERT_NE(panel, nullptr);
    UITest::saveArtifact(UITest::grab(*view), "welcome-smallest");
    // A label lower than its text needs at its own width would cut lines off.
    for (auto* label : panel->findChildren<WrapLabel*>())
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
}
