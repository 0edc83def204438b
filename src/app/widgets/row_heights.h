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
    std::size_t size() const { return m_heights.size(); }
    bool empty() const { return m_heights.empty(); }
    int at(std::size_t row) const { return m_heights[row]; }
    qint64 total() const { return m_total; }

    void clear()
    {
        m_heights.clear();
        m_tree.assign(1, 0);
        m_total = 0;
    }

    // All rows at once, in O(n).
    void assign(std::vector<int> heights)
    {
        m_heights = std::move(heights);
        const std::size_t n = m_heights.size();
        m_tree.assign(n + 1, 0);
        m_total = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            m_tree[i] += m_heights[i - 1];
            m_total += m_heights[i - 1];
            const std::size_t parent = i + (i & (~i + 1));
            if (parent <= n)
                m_tree[parent] += m_tree[i];
        }
    }

    void append(int height)
    {
        m_heights.push_back(height);
        const std::size_t i = m_heights.size();
        // The new node covers (i - lowbit(i), i]: its own height and the rows before it there.
        const std::size_t from = i - (i & (~i + 1));
        m_tree.push_back(height + sumBefore(i - 1) - sumBefore(from));
        m_total += height;
    }

    void set(std::size_t row, int height)
    {
        const qint64 delta = qint64(height) - m_heights[row];
        if (delta == 0)
            return;
        m_heights[row] = height;
        m_total += delta;
        for (std::size_t i = row + 1; i < m_tree.size(); i += i & (~i + 1))
            m_tree[i] += delta;
    }

    // The sum of the heights of the rows before `row`.
    qint64 sumBefore(std::size_t row) const
    {
        qint64 sum = 0;
        for (std::size_t i = row; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return sum;
    }

    // The row that holds `offset` from the start: the last row whose sum before is at most
    // `offset` (rows of height 0 before it are skipped). Clamped to the rows there are.
    std::size_t rowAt(qint64 offset) const
    {
        const std::size_t n = m_heights.size();
        if (n == 0)
            return 0;
        std::size_t row = 0;
        qint64 left = offset;
        for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
            const std::size_t next = row + step;
            if (next <= n && m_tree[next] <= left) {
                row = next;
                left -= m_tree[next];
            }
        }
        return std::min(row, n - 1);
    }

private:
    std::vector<int> m_heights;
    // 1-based: node i holds the sum of the rows (i - lowbit(i), i].
    std::vector<qint64> m_tree = std::vector<qint64>(1, 0);
    qint64 m_total = 0;
};
