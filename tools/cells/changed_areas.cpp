#include "tools/cells/changed_areas.hpp"

#include <algorithm>
#include <optional>

namespace cells {
namespace {

struct Box {
    int X1, Y1, X2, Y2;  // first and last column and row, included
};

Box Around(const Box& a, const Box& b) {
    return {std::min(a.X1, b.X1), std::min(a.Y1, b.Y1), std::max(a.X2, b.X2), std::max(a.Y2, b.Y2)};
}

bool Inside(const Box& inner, const Box& outer) {
    return inner.X1 >= outer.X1 && inner.Y1 >= outer.Y1 && inner.X2 <= outer.X2 && inner.Y2 <= outer.Y2;
}

FrameRect Rect(const Box& b) {
    return {static_cast<uint16_t>(b.X1), static_cast<uint16_t>(b.Y1), static_cast<uint16_t>(b.X2),
            static_cast<uint16_t>(b.Y2)};
}

// What one window around both saves against a window each; negative where it costs more.
int64_t Saving(const Box& a, const Box& b, int32_t delay) {
    return SendCost(Rect(a), delay) + SendCost(Rect(b), delay) - SendCost(Rect(Around(a, b)), delay);
}

// Where tiles begin along one side, and where the last ends: the glass's edge, the grid's cell
// edges, the glass's other edge. Tiles of no width (a grid at the glass's edge) stay empty.
std::vector<int> TileEdges(int cells, int gridStart, int cellSize, int panelSize) {
    std::vector<int> edges{0};
    for (int i = 0; i <= cells; ++i) edges.push_back(gridStart + i * cellSize);
    edges.push_back(panelSize);
    return edges;
}

// The smallest box around the pixels that differ in columns x0..x1-1 and rows y0..y1-1.
std::optional<Box> ChangedIn(const FrameBuffer& now, const FrameBuffer& before, int x0, int x1, int y0, int y1) {
    std::optional<Box> box;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const auto at = static_cast<std::size_t>(y * VisibleWidth + x);
            if (now[at] == before[at]) continue;
            box = box ? Around(*box, {x, y, x, y}) : Box{x, y, x, y};
        }
    }
    return box;
}

}  // namespace

int64_t AccessesPerByte(int32_t delay) { return PortWritesPerByte + DelayReadsPerByte * std::max(delay, 0); }

int64_t SendCost(const FrameRect& area, int32_t delay) {
    const int64_t pixels = int64_t{area.X2 - area.X1 + 1} * (area.Y2 - area.Y1 + 1);
    return (WindowBytes + pixels) * AccessesPerByte(delay) + WindowWaitMs * AccessesPerMs;
}

std::vector<FrameRect> ChangedAreas(const FrameBuffer& now, const FrameBuffer& before, int32_t delay,
                                    const CellGrid& grid) {
    const std::vector<int> tileColumns = TileEdges(grid.Columns, grid.Left, grid.CellWidth, VisibleWidth);
    const std::vector<int> tileRows = TileEdges(grid.Rows, grid.Top, grid.CellHeight, VisibleHeight);
    // Along each row of cells first, each changed cell joining the area to its left where that
    // saves; this leaves a few areas a row even when everything changed.
    std::vector<Box> boxes;
    for (std::size_t row = 0; row + 1 < tileRows.size(); ++row) {
        const std::size_t rowStart = boxes.size();
        for (std::size_t column = 0; column + 1 < tileColumns.size(); ++column) {
            const std::optional<Box> box =
                ChangedIn(now, before, tileColumns[column], tileColumns[column + 1], tileRows[row], tileRows[row + 1]);
            if (!box) continue;
            if (boxes.size() > rowStart && Saving(boxes.back(), *box, delay) > 0) {
                boxes.back() = Around(boxes.back(), *box);
            } else {
                boxes.push_back(*box);
            }
        }
    }
    // Then any two, the pair that saves most first, until no pair saves. An area that ends up
    // inside a merged one goes with it.
    for (;;) {
        int64_t best = 0;
        std::size_t first = 0, second = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                if (const int64_t saving = Saving(boxes[i], boxes[j], delay); saving > best) {
                    best = saving, first = i, second = j;
                }
            }
        }
        if (best <= 0) break;
        const Box merged = Around(boxes[first], boxes[second]);
        std::erase_if(boxes, [&](const Box& b) { return Inside(b, merged); });
        boxes.push_back(merged);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
        return a.Y1 != b.Y1 ? a.Y1 < b.Y1 : a.X1 < b.X1;
    });
    std::vector<FrameRect> areas;
    for (const Box& b : boxes) areas.push_back(Rect(b));
    return areas;
}

}  // namespace cells
