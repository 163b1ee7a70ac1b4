/*
 * Makes test pictures from a frame index alone: the constructor paints a gradient once, and frame
 * copies it and draws a square at a place computed from the index, so the same size and index give
 * the same bytes again.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace TestSupport {

// BGRA pictures that change from one index to the next, like a screen: a smooth background
// with a bright square crossing it.
class MovingPattern {
public:
    MovingPattern(int width, int height)
        : width_(width)
        , height_(height)
        , background_(static_cast<std::size_t>(width) * height * 4)
    {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* pixel = &background_[(static_cast<std::size_t>(y) * width + x) * 4];
                // The max keeps a picture one pixel wide from dividing by zero; otherwise the
                // value rises from 0 at the left edge to 255 at the right.
                pixel[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
                pixel[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
                pixel[2] = 96;
                pixel[3] = 255;
            }
        }
    }

    std::vector<std::uint8_t> frame(int index) const
    {
        std::vector<std::uint8_t> pixels = background_;
        const int size = std::max(height_ / 4, 1);
        // The square moves 16 pixels per index and wraps before it leaves the right edge: at
        // 640x480 the size is 120, so index 33 gives 528 % 520 = 8.
        const int left = (index * 16) % std::max(width_ - size, 1);
        const int top = height_ / 3;
        for (int y = top; y < std::min(top + size, height_); ++y) {
            for (int x = left; x < std::min(left + size, width_); ++x) {
                std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width_ + x) * 4];
                pixel[0] = static_cast<std::uint8_t>(200 + (x - left) % 50);
                pixel[1] = 240;
                pixel[2] = static_cast<std::uint8_t>(30 + (y - top) % 40);
            }
        }
        return pixels;
    }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> background_;
};

} // namespace TestSupport
