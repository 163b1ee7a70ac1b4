/*
 * Renders a series of lists through KeyedRows and checks which row widgets are kept, rendered
 * again, moved or deleted. The host puts its own header at layout index 0, and the rows follow
 * from index 1. Rows count their renders and are watched through QPointer, so reuse and deletion
 * can be seen directly. The render calls build on one another, so their order matters.
 */
#include "Ambrel/UI/Kit/KeyedRows.hpp"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Ambrel::UI;

namespace {

struct Line {
    std::string id;
    std::string text;
    bool operator==(const Line&) const = default;
};

class LineRow : public QLabel {
public:
    using Model = Line;
    void render(const Line& line)
    {
        setText(QString::fromStdString(line.text));
        ++renders;
    }
    int renders = 0;
};

// Declaration order matters: the column needs the widget and the rows need the column. Destruction
// runs backwards, so the rows go before the widget that deletes the layout.
struct Host {
    QWidget widget;
    QVBoxLayout* column = new QVBoxLayout(&widget);
    QLabel* header = new QLabel("header");
    KeyedRows<LineRow> rows{*column, [](const Line& line) { return line.id; },
                            [](const Line&) { return new LineRow; }, 1};

    Host() { column->insertWidget(0, header); }

    // The rows' texts in the order the layout shows them, after the host's own widget.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> texts;
        for (int index = 1; index < column->count(); ++index)
            texts.push_back(static_cast<QLabel*>(column->itemAt(index)->widget())->text().toStdString());
        return texts;
    }
};

} // namespace

TEST(KeyedRows, UpdatesOnlyChangedRowsAndMovesRowsWithoutRemaking)
{
    Host host;
    host.rows.render({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    EXPECT_EQ(host.shown(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(host.column->itemAt(0)->widget(), host.header) << "the host's widget stays first";
    QPointer<LineRow> a = host.rows.row("a");
    QPointer<LineRow> b = host.rows.row("b");
    QPointer<LineRow> c = host.rows.row("c");

    host.rows.render({{"a", "A"}, {"b", "B2"}, {"c", "C"}});
    EXPECT_EQ(host.rows.row("b"), b.data());
    // One render when the row was made and one for the change from "B" to "B2".
    EXPECT_EQ(b->renders, 2);
    EXPECT_EQ(a->renders, 1) << "unchanged rows are left alone";
    EXPECT_EQ(c->renders, 1);

    host.rows.render({{"c", "C"}, {"a", "A"}, {"b", "B2"}});
    EXPECT_EQ(host.shown(), (std::vector<std::string>{"C", "A", "B2"}));
    EXPECT_EQ(host.rows.row("c"), c.data());
    // a and c were rendered once and b twice: 1 + 1 + 2 = 4, the same as before the move.
    EXPECT_EQ(c->renders + a->renders + b->renders, 4) << "moving is not rendering";

    // The key "d" comes twice. The first one wins, so three models give two rows and the text
    // "duplicate" is not shown.
    host.rows.render({{"d", "D"}, {"b", "B2"}, {"d", "duplicate"}});
    EXPECT_EQ(host.shown(), (std::vector<std::string>{"D", "B2"}));
    // QPointer turns null when its object is destroyed. No events are processed in between, so the
    // deletion cannot have been a deferred one.
    EXPECT_FALSE(a) << "gone keys lose their rows at once";
    EXPECT_FALSE(c);
    EXPECT_EQ(host.rows.keys(), (std::vector<std::string>{"d", "b"}));
    EXPECT_EQ(host.rows.row("a"), nullptr);

    host.rows.render({});
    EXPECT_EQ(host.rows.size(), 0u);
    EXPECT_EQ(host.column->count(), 1);
}
