/*
 * Builds and changes the chunked history declared in the header. The constructor and removeIf
 * rebuild the whole index through _assign, which gives it a fresh lineage. append and update write
 * only through _mutableIndex, _mutableChunk and _mutableRow, each of which first copies its piece
 * if another holder shares it. changesBetween relies on this: a piece that was not touched keeps
 * its pointer, so comparing pointers finds exactly what changed.
 */
#include "chat_history.h"

#include <atomic>

// Consumes the vector; each message is moved into its own shared row.
ChatHistory::ChatHistory(std::vector<ChatMessage> oldestFirst)
{
    std::vector<Row> rows;
    rows.reserve(oldestFirst.size());
    for (ChatMessage &message : oldestFirst)
        rows.push_back(std::make_shared<ChatMessage>(std::move(message)));
    _assign(std::move(rows));
}

quint64 ChatHistory::_newLineage()
{
    // Shared by every history, and atomic so histories built on different threads still get
    // distinct lineages. It starts at 1, so no assigned lineage equals Index's default of 0.
    static std::atomic<quint64> next{1};
    return next++;
}

void ChatHistory::_assign(std::vector<Row> rows)
{
    // No rows gives a null index, the same as a default-constructed history.
    if (rows.empty()) {
        _index.reset();
        return;
    }
    auto index = std::make_shared<Index>();
    index->size = rows.size();
    index->lineage = _newLineage();
    // Rounds up: 130 rows give (130 + 63) / 64 = 3 chunks, holding 64, 64 and 2 rows.
    index->chunks.reserve((rows.size() + chunkSize - 1) / chunkSize);
    for (std::size_t from = 0; from < rows.size(); from += chunkSize) {
        auto chunk = std::make_shared<Chunk>();
        const std::size_t to = std::min(rows.size(), from + chunkSize);
        // Each chunk reserves room for chunkSize rows, so appends into the last chunk fill it
        // without reallocating.
        chunk->rows.reserve(chunkSize);
        chunk->rows.assign(std::make_move_iterator(rows.begin() + std::ptrdiff_t(from)),
                           std::make_move_iterator(rows.begin() + std::ptrdiff_t(to)));
        index->chunks.push_back(std::move(chunk));
    }
    _index = std::move(index);
}

const ChatMessage &ChatHistory::at(std::size_t index) const
{
    if (index >= size())
        throw std::out_of_range("ChatHistory::at");
    return (*this)[index];
}

// Only this history holds what it changes in place: the index, then the chunk, then the row are
// copied first while another holds them.
ChatHistory::Index &ChatHistory::_mutableIndex()
{
    // An empty history gets a fresh lineage here, so changesBetween compared with the empty state
    // reports a reset, not additions.
    if (!_index) {
        auto index = std::make_shared<Index>();
        index->lineage = _newLineage();
        _index = std::move(index);
    } else if (_index.use_count() > 1) {
        // Copies only the chunk pointers, which leaves the chunks shared; _mutableChunk then
        // copies any chunk it writes to.
        _index = std::make_shared<Index>(*_index);
    }
    // The const_cast is valid because every Index is created non-const by make_shared.
    return const_cast<Index &>(*_index);
}

ChatHistory::Chunk &ChatHistory::_mutableChunk(std::size_t chunk)
{
    Index &index = _mutableIndex();
    std::shared_ptr<const Chunk> &slot = index.chunks[chunk];
    if (slot.use_count() > 1) {
        auto copy = std::make_shared<Chunk>();
        copy->rows.reserve(chunkSize);
        // Copies the row pointers only; _mutableRow copies a row when it is written.
        copy->rows = slot->rows;
        slot = std::move(copy);
    }
    return const_cast<Chunk &>(*slot);
}

ChatMessage &ChatHistory::_mutableRow(std::size_t position)
{
    // Position 130 maps to chunk 2, slot 2.
    Row &row = _mutableChunk(position / chunkSize).rows[position % chunkSize];
    // A snapshot holding the row keeps the old message, and the new pointer is what changesBetween
    // reports as changed.
    if (row.use_count() > 1)
        row = std::make_shared<ChatMessage>(*row);
    return const_cast<ChatMessage &>(*row);
}

void ChatHistory::append(ChatMessage message)
{
    Index &index = _mutableIndex();
    Row row = std::make_shared<ChatMessage>(std::move(message));
    // A size that is a multiple of 64 means the last chunk is full or there is none: at 128 a
    // third chunk is made, at 130 the row joins chunk 2.
    if (index.size % chunkSize == 0) {
        auto chunk = std::make_shared<Chunk>();
        chunk->rows.reserve(chunkSize);
        chunk->rows.push_back(std::move(row));
        index.chunks.push_back(std::move(chunk));
    } else {
        _mutableChunk(index.chunks.size() - 1).rows.push_back(std::move(row));
    }
    ++index.size;
}

// Kept rows are shared, not copied. Any removal rebuilds the index under a new lineage, so
// changesBetween reports a reset; removing nothing leaves the storage and lineage as they were.
std::size_t ChatHistory::removeIf(const std::function<bool(const ChatMessage &)> &matches)
{
    const std::size_t count = size();
    std::vector<Row> kept;
    kept.reserve(count);
    for (std::size_t position = 0; position < count; ++position) {
        const Row &row = rowAt(position);
        if (!matches(*row))
            kept.push_back(row);
    }
    const std::size_t removed = count - kept.size();
    if (removed > 0)
        _assign(std::move(kept));
    return removed;
}

ChatHistory::Changes ChatHistory::changesBetween(const ChatHistory &before, const ChatHistory &after)
{
    Changes changes;
    // Also covers two empty histories, which both hold a null index.
    if (before._index == after._index)
        return changes;
    if (!before._index) {
        changes.reset = !after.empty();
        return changes;
    }
    if (!after._index || after._index->lineage != before._index->lineage || after.size() < before.size()) {
        changes.reset = true;
        return changes;
    }
    const Index &was = *before._index;
    const Index &now = *after._index;
    // Only chunks that existed in before are compared, and within a chunk only its old rows; rows
    // past those count as added. For example, 130 rows grown to 132 with position 5 updated gives
    // changed {5} and added 2. Chunk 2 differs by pointer, but its first two rows match.
    for (std::size_t c = 0; c < was.chunks.size(); ++c) {
        if (was.chunks[c] == now.chunks[c])
            continue;
        const std::vector<Row> &old = was.chunks[c]->rows;
        const std::vector<Row> &rows = now.chunks[c]->rows;
        for (std::size_t r = 0; r < old.size(); ++r) {
            if (old[r] != rows[r])
                changes.changed.push_back(c * chunkSize + r);
        }
    }
    changes.added = now.size - was.size;
    return changes;
}
