#pragma once

// The heights of a list's rows with their running sums in a Fenwick tree: changing one height,
// adding a row at the end, the sum before a row and the row at an offset each cost O(log n).
// Rows count from the list's start (the oldest message in the chat), so a row keeps its place
// while rows are added at the end.

#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <vector>

class RowHeights
{
public:
    std::size_t size() const { return _heights.size(); }
    bool empty() const { return _heights.empty(); }
    int at(std::size_t row) const { return _heights[row]; }
    qint64 total() const { return _total; }

    void clear()
    {
        _heights.clear();
        _tree.assign(1, 0);
        _total = 0;
    }

    // All rows at once, in O(n).
    void assign(std::vector<int> heights)
    {
        _heights = std::move(heights);
        const std::size_t n = _heights.size();
        _tree.assign(n + 1, 0);
        _total = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            _tree[i] += _heights[i - 1];
            _total += _heights[i - 1];
            const std::size_t parent = i + (i & (~i + 1));
            if (parent <= n)
                _tree[parent] += _tree[i];
        }
    }

    void append(int height)
    {
        _heights.push_back(height);
        const std::size_t i = _heights.size();
        // The new node covers (i - lowbit(i), i]: its own height and the rows before it there.
        const std::size_t from = i - (i & (~i + 1));
        _tree.push_back(height + sumBefore(i - 1) - sumBefore(from));
        _total += height;
    }

    void set(std::size_t row, int height)
    {
        const qint64 delta = qint64(height) - _heights[row];
        if (delta == 0)
            return;
        _heights[row] = height;
        _total += delta;
        for (std::size_t i = row + 1; i < _tree.size(); i += i & (~i + 1))
            _tree[i] += delta;
    }

    // The sum of the heights of the rows before `row`.
    qint64 sumBefore(std::size_t row) const
    {
        qint64 sum = 0;
        for (std::size_t i = row; i > 0; i -= i & (~i + 1))
            sum += _tree[i];
        return sum;
    }

    // The row that holds `offset` from the start: the last row whose sum before is at most
    // `offset` (rows of height 0 before it are skipped). Clamped to the rows there are.
    std::size_t rowAt(qint64 offset) const
    {
        const std::size_t n = _heights.size();
        if (n == 0)
            return 0;
        std::size_t row = 0;
        qint64 left = offset;
        for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
            const std::size_t next = row + step;
            if (next <= n && _tree[next] <= left) {
                row = next;
                left -= _tree[next];
            }
        }
        return std::min(row, n - 1);
    }

private:
    std::vector<int> _heights;
    // 1-based: node i holds the sum of the rows (i - lowbit(i), i].
    std::vector<qint64> _tree = std::vector<qint64>(1, 0);
    qint64 _total = 0;
};
