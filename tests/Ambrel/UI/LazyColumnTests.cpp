#include "Ambrel/UI/Kit/LazyColumn.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace {

constexpr int rowHeight = 40;
constexpr int spacing = 10;

// A row that sizes itself, with no layout: it tells only its parent of a new size.
class BareRow : public QWidget {
public:
    QSize sizeHint() const override { return {100, height_}; }
    void setRowHeight(int height)
    {
        height_ = height;
        updateGeometry();
    }

private:
    int height_ = rowHeight;
};

// A row whose layout holds a body of fixed height.
QWidget* laidOutRow()
{
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    body->setFixedHeight(rowHeight);
    layout->addWidget(body);
    return row;
}

void setRowHeight(QWidget& row, int height)
{
    if (auto* body = row.findChild<QWidget*>(QStringLiteral("body")))
        body->setFixedHeight(height);
    else
        static_cast<BareRow&>(row).setRowHeight(height);
}

// Lets the row's layout, the canvas's request and the queued measurement run in turn.
void settle()
{
    for (int round = 0; round < 4; ++round)
        QApplication::processEvents();
}

int viewportY(LazyColumn& column, QWidget& row) { return row.mapTo(column.viewport(), QPoint(0, 0)).y(); }

} // namespace

// A row whose content grows after it was shown is measured again and the rows after it make
// room, while the row at the top of the view stays where the reader sees it.
TEST(LazyColumn, MeasuresARowAgainWhenItsContentChangesItsSize)
{
    struct Case {
        const char* name;
        bool laidOut;
    };
    for (const auto& kind : {Case{"row with a layout", true}, Case{"row without a layout", false}}) {
        SCOPED_TRACE(kind.name);
        LazyColumn column([&](std::size_t) { return kind.laidOut ? laidOutRow() : new BareRow; },
            [](QWidget*, std::size_t) {});
        column.setSpacing(spacing);
        column.resize(400, 300);
        std::vector<LazyColumn::Row> rows;
        for (int index = 0; index < 60; ++index)
            rows.push_back({"r" + std::to_string(index), 1, rowHeight});
        column.setRows(rows);
        column.show();
        settle();
        column.verticalScrollBar()->setValue(column.verticalScrollBar()->maximum() / 2);
        settle();

        int top = 0;
        while (!column.widgetFor(rows[top].id) || viewportY(column, *column.widgetFor(rows[top].id)) < 0)
            ++top;
        QWidget& topRow = *column.widgetFor(rows[top].id);
        QWidget* above = column.widgetFor(rows[top - 2].id);
        QWidget* next = column.widgetFor(rows[top - 1].id);
        ASSERT_NE(above, nullptr);
        ASSERT_NE(next, nullptr);
        const int topRowY = viewportY(column, topRow);
        const int maximum = column.verticalScrollBar()->maximum();

        setRowHeight(*above, 3 * rowHeight);
        settle();
        EXPECT_EQ(above->height(), 3 * rowHeight);
        EXPECT_EQ(next->y(), above->y() + 3 * rowHeight + spacing);
        EXPECT_EQ(viewportY(column, topRow), topRowY);
        EXPECT_EQ(column.verticalScrollBar()->maximum(), maximum + 2 * rowHeight);
    }
}

// The column's bar is flat in the theme's colours, in either appearance: the view's background
// and a handle of the secondary ink where the style's bar would draw its slider.
TEST(LazyColumn, ItsScrollBarIsDrawnFlatInTheThemesColours)
{
    struct LightAfterwards {
        ~LightAfterwards() { Theme::get().setChoice(AppearanceChoice::Light); }
    } restore;
    LazyColumn column([](std::size_t) { return laidOutRow(); }, [](QWidget*, std::size_t) {});
    column.resize(400, 300);
    std::vector<LazyColumn::Row> rows;
    for (int index = 0; index < 100; ++index)
        rows.push_back({"r" + std::to_string(index), 1, rowHeight});
    column.setRows(rows);
    column.show();
    settle();
    QScrollBar& bar = *column.verticalScrollBar();
    for (auto appearance : {AppearanceChoice::Light, AppearanceChoice::Dark}) {
        Theme::get().setChoice(appearance);
        bar.setValue(bar.maximum());
        settle();
        const QImage image = UITest::grab(bar);
        const int middle = bar.width() / 2;
        EXPECT_EQ(image.pixelColor(middle, 2), Theme::get().color(Palette::background)) << "no groove";
        EXPECT_NE(image.pixelColor(middle, bar.height() - bar.width() - 6), Theme::get().color(Palette::background))
            << "the handle at the end";
        UITest::saveArtifact(image, appearance == AppearanceChoice::Dark ? "flat-scroll-bar-dark" : "flat-scroll-bar-light");
    }
}
