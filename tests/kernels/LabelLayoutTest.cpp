// Peak labels placed without collisions: hand-checked small cases and a crowded synthetic
// spectrum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "kernels/LabelLayout.h"

using kernels::LabelLayoutSettings;
using kernels::LabelPlacement;
using kernels::LabelRequest;

namespace {

LabelLayoutSettings area(double width, double height) {
    LabelLayoutSettings s;
    s.left = 0;
    s.top = 0;
    s.right = width;
    s.bottom = height;
    return s;
}

bool intersects(const LabelPlacement& a, const LabelPlacement& b) {
    return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

}  // namespace

TEST(LabelLayout, SegmentCrossesBox) {
    struct Case {
        double x1, y1, x2, y2;
        bool crosses;
    };
    // Box from (10, 10) to (20, 20).
    const Case cases[] = {
        {0, 15, 30, 15, true},   // straight through
        {15, 0, 15, 12, true},   // ends inside
        {0, 0, 9, 30, false},    // passes left of it
        {0, 25, 30, 25, false},  // below it
        {0, 0, 30, 30, true},    // diagonal
        {25, 0, 25, 30, false},  // vertical right of it
        {12, 12, 14, 14, true},  // wholly inside
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernels::segmentCrossesBox(c.x1, c.y1, c.x2, c.y2, 10, 10, 20, 20), c.crosses)
            << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
}

TEST(LabelLayout, SmallCases) {
    const std::vector<double> flat(400, 380.0);  // a baseline at row 380
    // A lone label sits straight above its peak, its leader the gap long.
    {
        const auto p = kernels::layoutLabels({{200, 100, 40, 14, 1}}, flat, area(400, 400));
        ASSERT_TRUE(p[0].placed);
        EXPECT_DOUBLE_EQ(p[0].left, 180);
        EXPECT_DOUBLE_EQ(p[0].bottom(), 97);
        EXPECT_DOUBLE_EQ(p[0].toX, 200);
        EXPECT_DOUBLE_EQ(p[0].toY, 99);
    }
    // Two lines of one peak: the stronger straight above it, the weaker moved and apart.
    {
        const auto p = kernels::layoutLabels({{200, 300, 40, 14, 1}, {200, 300, 40, 14, 5}}, flat,
                                             area(400, 400));
        ASSERT_TRUE(p[0].placed && p[1].placed);
        EXPECT_DOUBLE_EQ(p[1].left, 180);
        EXPECT_DOUBLE_EQ(p[1].bottom(), 297);
        EXPECT_FALSE(intersects(p[0], p[1]));
        // The leader of the weaker one does not run through the stronger one.
        EXPECT_FALSE(kernels::segmentCrossesBox(p[0].fromX, p[0].fromY, p[0].toX, p[0].toY,
                                                p[1].left, p[1].top, p[1].right(), p[1].bottom()));
    }
    // At the right edge the label stays inside the area.
    {
        const auto p = kernels::layoutLabels({{398, 200, 40, 14, 1}}, flat, area(400, 400));
        ASSERT_TRUE(p[0].placed);
        EXPECT_LE(p[0].right(), 400);
        EXPECT_DOUBLE_EQ(p[0].toX, 398);
    }
    // A curve higher beside the peak: the label goes above it, not onto it.
    {
        std::vector<double> sky = flat;
        for (int c = 205; c < 215; ++c)
            sky[std::size_t(c)] = 50;  // a tall neighbour 5 pixels to the right
        const auto p = kernels::layoutLabels({{200, 300, 40, 14, 1}}, sky, area(400, 400));
        ASSERT_TRUE(p[0].placed);
        const bool aside = p[0].right() < 205 - 3 || p[0].left > 215 + 3;
        EXPECT_TRUE(aside || p[0].bottom() <= 47) << p[0].left << " " << p[0].bottom();
    }
    // No room: dropped, nothing else happens.
    {
        const auto p = kernels::layoutLabels({{20, 10, 40, 14, 1}}, flat, area(400, 20));
        EXPECT_FALSE(p[0].placed);
        const auto wide = kernels::layoutLabels({{20, 100, 500, 14, 1}}, flat, area(400, 400));
        EXPECT_FALSE(wide[0].placed);
        EXPECT_TRUE(kernels::layoutLabels({}, flat, area(400, 400)).empty());
    }
}

TEST(LabelLayout, CrowdedSpectrumKeepsLabelsApartOffTheCurveAndTheStrongest) {
    // 120 Gaussian lines (sigma 1.5 px) on 900 columns, heights spread over two decades,
    // labels of one and two lines ("Fe II", "Fe II / Cr I").
    const int width = 900, height = 500;
    LabelLayoutSettings settings = area(width, height);
    settings.left = 40;
    settings.top = 10;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(settings.left + 5, width - 5);
    std::uniform_real_distribution<double> decades(0, 2);
    struct Line {
        double x, height;
    };
    std::vector<Line> lines;
    for (int i = 0; i < 120; ++i)
        lines.push_back({place(random), 4.0 * std::pow(10.0, decades(random))});
    // Scaled as an autoscaled plot shows it: the highest point at 85 % of the height.
    std::vector<double> intensity(width);
    for (int c = 0; c < width; ++c)
        for (const Line& l : lines)
            intensity[std::size_t(c)] += l.height * std::exp(-0.5 * std::pow((c - l.x) / 1.5, 2));
    const double highest = *std::max_element(intensity.begin(), intensity.end());
    std::vector<double> skyline(width);
    for (int c = 0; c < width; ++c)
        skyline[std::size_t(c)] = height - intensity[std::size_t(c)] / highest * 0.85 * height;
    std::vector<LabelRequest> requests;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int column = int(std::lround(lines[i].x));
        LabelRequest r;
        r.x = lines[i].x;
        r.y = *std::min_element(skyline.begin() + std::max(0, column - 1),
                                skyline.begin() + std::min(width, column + 2));
        r.width = i % 3 ? 34 : 70;
        r.height = i % 4 ? 14 : 28;
        r.strength = lines[i].height;
        requests.push_back(r);
    }
    const std::vector<LabelPlacement> placed = kernels::layoutLabels(requests, skyline, settings);
    ASSERT_EQ(placed.size(), requests.size());

    std::vector<std::size_t> byStrength(requests.size());
    for (std::size_t i = 0; i < byStrength.size(); ++i)
        byStrength[i] = i;
    std::sort(byStrength.begin(), byStrength.end(), [&](std::size_t a, std::size_t b) {
        return requests[a].strength > requests[b].strength;
    });
    int count = 0, strongHalf = 0, weakHalf = 0;
    for (std::size_t rank = 0; rank < byStrength.size(); ++rank) {
        const std::size_t i = byStrength[rank];
        if (!placed[i].placed)
            continue;
        ++count;
        (rank < byStrength.size() / 2 ? strongHalf : weakHalf)++;
    }
    // Crowded indeed: some had to go, and rather the weak ones.
    EXPECT_LT(count, int(requests.size()));
    EXPECT_GT(count, 30);
    EXPECT_GT(strongHalf, weakHalf);
    for (std::size_t rank = 0; rank < 15; ++rank)  // the strongest lines keep their labels
        EXPECT_TRUE(placed[byStrength[rank]].placed)
            << "rank " << rank << " x " << requests[byStrength[rank]].x << " y "
            << requests[byStrength[rank]].y << " w " << requests[byStrength[rank]].width;

    for (std::size_t i = 0; i < placed.size(); ++i) {
        const LabelPlacement& p = placed[i];
        if (!p.placed)
            continue;
        SCOPED_TRACE(testing::Message() << "label " << i << " at " << requests[i].x);
        // Inside the plot area.
        EXPECT_GE(p.left, settings.left);
        EXPECT_LE(p.right(), settings.right);
        EXPECT_GE(p.top, settings.top);
        // Clear of every curve, the maxima included.
        for (int c = int(std::floor(p.left)); c <= int(std::ceil(p.right())) && c < width; ++c)
            EXPECT_LE(p.bottom(), skyline[std::size_t(c)]) << "column " << c;
        // A leader line from the box's lower edge to its own peak.
        EXPECT_DOUBLE_EQ(p.toX, requests[i].x);
        EXPECT_NEAR(p.toY, requests[i].y, 1.0);
        EXPECT_DOUBLE_EQ(p.fromY, p.bottom());
        EXPECT_GE(p.fromX, p.left);
        EXPECT_LE(p.fromX, p.right());
        for (std::size_t j = 0; j < placed.size(); ++j) {
            if (j == i || !placed[j].placed)
                continue;
            EXPECT_FALSE(intersects(p, placed[j])) << "with label " << j;
            EXPECT_FALSE(kernels::segmentCrossesBox(p.fromX, p.fromY, p.toX, p.toY, placed[j].left,
                                                    placed[j].top, placed[j].right(),
                                                    placed[j].bottom()))
                << "leader through label " << j;
        }
    }
}
