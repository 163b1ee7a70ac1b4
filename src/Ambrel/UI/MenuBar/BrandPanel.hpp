#pragma once

#include <QWidget>

#include <string>

namespace Ambrel::UI {

// The welcome's left column: what the program does, white on a fixed near-black in either
// appearance: the mark and name, the headline, the introduction, three features and the
// agents it works with, on one line that shrinks before it is cut.
class BrandPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 460;

    explicit BrandPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* stack_;
};

// One feature of the brand panel: a symbol on a tile, a title and its detail.
class Feature : public QWidget {
    Q_OBJECT
public:
    Feature(std::string symbol, const QString& title, const QString& detail, QWidget* parent = nullptr);
};

} // namespace Ambrel::UI
