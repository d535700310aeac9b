// Draws the tray pictures from their geometry: a 32-unit design square sampled 4 x 4 times per
// pixel, so every size gets smooth edges without any image files.
#include "tray/tray_icons.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace ov::tray {
namespace {

using platform::tray::Icon;
using platform::tray::Image;

constexpr std::uint32_t kBadge = 0xFFD21F;   // yellow
constexpr std::uint32_t kBubble = 0x111111;  // near black
constexpr int kSamples = 4;                  // per pixel and axis
constexpr double kPi = 3.14159265358979323846;

// The level mark: bar heights and the dash's width, in design units.
struct Mark {
    double left_bar = 4;
    double dash = 3;
    double right_bar = 4;
};

bool in_badge(double x, double y) {
    const double dx = std::fabs(x - 16), dy = std::fabs(y - 16);
    return dx <= 15 && dy <= 15 && dx + dy <= 23;  // a square with its corners cut
}

bool in_rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const double cx = std::fmin(std::fmax(x, x0 + r), x1 - r);
    const double cy = std::fmin(std::fmax(y, y0 + r), y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Inside the triangle (ax,ay) (bx,by) (cx,cy), either winding.
bool in_triangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
    auto side = [&](double px, double py, double qx, double qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
    const double a = side(ax, ay, bx, by), b = side(bx, by, cx, cy), c = side(cx, cy, ax, ay);
    return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

bool in_bubble(double x, double y) {
    return in_rounded_rect(x, y, 6, 7, 26, 22, 4) || in_triangle(x, y, 9, 21, 15, 21, 8, 27);
}

bool in_mark(double x, double y, const Mark& m) {
    constexpr double kMid = 14.5;
    if (x >= 10 && x <= 12.5 && std::fabs(y - kMid) <= m.left_bar / 2) return true;
    if (x >= 19.5 && x <= 22 && std::fabs(y - kMid) <= m.right_bar / 2) return true;
    return std::fabs(x - 16.25) <= m.dash / 2 && std::fabs(y - kMid) <= 0.75;
}

Image draw(int size, const Mark& mark) {
    Image img;
    img.width = img.height = size;
    img.argb.resize(std::size_t(size) * size * 4);
    const double unit = 32.0 / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double a = 0, r = 0, g = 0, b = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) * unit;
                    const double y = (py + (sy + 0.5) / kSamples) * unit;
                    if (!in_badge(x, y)) continue;
                    std::uint32_t c = kBadge;
                    if (in_bubble(x, y)) c = in_mark(x, y, mark) ? kBadge : kBubble;
                    a += 1;
                    r += (c >> 16) & 0xFF;
                    g += (c >> 8) & 0xFF;
                    b += c & 0xFF;
                }
            }
            std::uint8_t* out = &img.argb[(std::size_t(py) * size + px) * 4];
            out[0] = std::uint8_t(std::lround(255.0 * a / (kSamples * kSamples)));
            if (a > 0) {
                out[1] = std::uint8_t(std::lround(r / a));
                out[2] = std::uint8_t(std::lround(g / a));
                out[3] = std::uint8_t(std::lround(b / a));
            }
        }
    }
    return img;
}

Icon draw_all_sizes(const Mark& mark) {
    Icon icon;
    for (int size : kIconSizes) icon.push_back(draw(size, mark));
    return icon;
}

}  // namespace

Icon idle_icon() { return draw_all_sizes(Mark{}); }

std::vector<Icon> load_tray_frames() {
    std::vector<Icon> frames;
    frames.reserve(kFrameCount);
    for (int f = 0; f < kFrameCount; ++f) {
        // Three parts on one beat, a third of a turn apart, so no two frames look alike.
        const double t = 2 * kPi * f / kFrameCount;
        auto wave = [&](double phase) { return 0.5 + 0.5 * std::sin(t + phase); };
        Mark m{2 + 7 * wave(0), 1.5 + 3.5 * wave(2 * kPi / 3), 2 + 7 * wave(4 * kPi / 3)};
        frames.push_back(draw_all_sizes(m));
    }
    return frames;
}

}  // namespace ov::tray
