#pragma once

#include <QAbstractScrollArea>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Ambrel::UI {

// A long scrolling column of keyed rows that builds only the rows within one viewport of the
// visible area and drops the far ones. Heights of rows never built are estimates, or the height
// last measured for the same (id, rev, width); when a measurement corrects an estimate above
// the visible area, the row at the top stays still. A row's widget is kept while its id stays
// and updated in place when its rev changes. A row whose size changes without a new rev tells
// so through its layout, or by updateGeometry when it has none; only such rows are measured
// again. State a row must keep across being dropped (expansion, say) belongs to its owner, by
// row id.
class LazyColumn : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Row {
        std::string id;
        // Changes whenever what the row shows changes.
        std::int64_t rev = 0;
        // The height to assume before the row is built.
        int estimate = 60;
        bool operator==(const Row&) const = default;
    };
    // Makes the widget of the row at `index` of the last setRows.
    using Make = std::function<QWidget*(std::size_t index)>;
    // Brings a kept widget up to date for the row now at `index`, whose rev changed.
    using Update = std::function<void(QWidget* widget, std::size_t index)>;

    LazyColumn(Make make, Update update, QWidget* parent = nullptr);

    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

    // Space between rows, around the column, and the widest the column gets (centred).
    void setSpacing(int spacing);
    void setPadding(int padding);
    void setMaxContentWidth(int width);

    // Shows the end, and keeps it in view as rows grow until the reader scrolls away.
    void scrollToEnd();
    bool isPinnedToEnd() const { return pinnedToEnd_; }

    // The widget of a row that is built now, else null.
    QWidget* widgetFor(const std::string& id) const;
    // How many rows are built now, and how many were built since the column was made.
    std::size_t builtCount() const;
    std::uint64_t rowsMade() const { return rowsMade_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        QWidget* widget = nullptr;
        int height = 0;
        // The widget's height is known for this width until its content changes.
        int measuredWidth = -1;
        // The widget has its place on the canvas.
        bool placed = false;
    };
    struct Measured {
        std::int64_t rev;
        int width;
        int height;
    };
    struct Anchor {
        std::string id;
        int offset = 0;
    };

    int contentWidth() const;
    int heightOf(QWidget& widget) const;
    Anchor topAnchor() const;
    void relayout(const Anchor& anchor);
    bool buildAndMeasure(int width);
    // Measures the built row at `index`; true when its height changed.
    bool measure(std::size_t index, int width);
    void remeasureUnsettled();
    void retire(QWidget* row);
    void dropFarRows(int from, int to);
    void computeTops();
    void placeCanvas();
    void placeWidgets(int width);
    void applyScroll(const Anchor& anchor);
    std::pair<int, int> wantedRange() const;

    Make make_;
    Update update_;
    std::vector<Row> rows_;
    std::vector<Slot> slots_;
    std::vector<int> tops_;
    std::unordered_map<std::string, Measured> measured_;
    // Built rows whose size may have changed since they were measured.
    std::unordered_set<const QObject*> unsettled_;
    QWidget* canvas_;
    int spacing_ = 0;
    int padding_ = 0;
    int maxContentWidth_ = QWIDGETSIZE_MAX;
    int totalHeight_ = 0;
    // The content position of the canvas's top.
    int canvasTop_ = 0;
    bool pinnedToEnd_ = true;
    bool layingOut_ = false;
    bool relayoutQueued_ = false;
    std::uint64_t rowsMade_ = 0;
};

} // namespace Ambrel::UI
