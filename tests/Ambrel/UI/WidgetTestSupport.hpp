#pragma once

#include "Ambrel/UI/FakeUIContext.hpp"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace UITest {

// What the widget draws, laid out at its size (its size hint when it has none yet), at one
// device pixel per logical pixel.
inline QImage grab(QWidget& widget)
{
    widget.ensurePolished();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized))
        widget.resize(widget.sizeHint().expandedTo(QSize(1, 1)));
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour at a logical point of an image, as (r, g, b) for readable failures.
inline std::tuple<int, int, int> pixel(const QImage& image, QPoint at)
{
    QColor color = image.pixelColor(at);
    return {color.red(), color.green(), color.blue()};
}

// The descendant with that object name; the test fails without one.
template <typename T>
T* child(QObject& root, const QString& objectName)
{
    T* found = root.findChild<T*>(objectName);
    EXPECT_NE(found, nullptr) << "no child named " << objectName.toStdString();
    return found;
}

// Keeps an image to look at after the run, in $AMBREL_TEST_ARTIFACTS or ./artifacts. These are
// for people, not golden files.
inline void saveArtifact(const QImage& image, const std::string& name)
{
    QString folder = qEnvironmentVariable("AMBREL_TEST_ARTIFACTS", QStringLiteral("artifacts"));
    QDir().mkpath(folder);
    image.save(folder + "/" + QString::fromStdString(name) + ".png");
}

} // namespace UITest
