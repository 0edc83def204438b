#pragma once

// The messages of a conversation as a persistent list. Every message is a shared row that no
// holder ever sees change: rows sit in chunks of `chunkSize`, oldest first, under a small index.
// Copying a history (a snapshot) costs O(1) and shares all of it; changing one row afterwards
// copies only that row, its chunk and the index, and leaves every earlier copy as it was. What
// no other copy holds is changed in place.
//
// Indices count from the newest message (0), as the chat shows them; positions count from the
// oldest, so a row keeps its position while messages are added at the newest end.
//
// One thread changes a history; the snapshots taken from it may be read on any thread.

#include "chat_message.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

class ChatHistory {
public:
    using Row = std::shared_ptr<const ChatMessage>;
    static constexpr std::size_t chunkSize = 64;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ChatMessage;
        using difference_type = std::ptrdiff_t;
        using pointer = const ChatMessage *;
        using reference = const ChatMessage &;

        const_iterator() = default;
        const_iterator(const ChatHistory *history, std::size_t index) : _history(history), _index(index) {}

        reference operator*() const { return (*_history)[_index]; }
        pointer operator->() const { return &(*_history)[_index]; }
        reference operator[](difference_type n) const { return (*_history)[std::size_t(difference_type(_index) + n)]; }
        const_iterator &operator++() { ++_index; return *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++_index; return was; }
        const_iterator &operator--() { --_index; return *this; }
        const_iterator operator--(int) { const_iterator was = *this; --_index; return was; }
        const_iterator &operator+=(difference_type n) { _index = std::size_t(difference_type(_index) + n); return *this; }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return difference_type(a._index) - difference_type(b._index);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a._index == b._index; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a._index <=> b._index; }

    private:
        const ChatHistory *_history = nullptr;
        std::size_t _index = 0;
    };
    using iterator = const_iterator;

    ChatHistory() = default;
    explicit ChatHistory(std::vector<ChatMessage> oldestFirst);

    std::size_t size() const { return _index ? _index->size : 0; }
    bool empty() const { return size() == 0; }
    // Newest first.
    const ChatMessage &operator[](std::size_t index) const { return *rowAt(size() - 1 - index); }
    // As [], but throws std::out_of_range past the end.
    const ChatMessage &at(std::size_t index) const;
    const ChatMessage &front() const { return (*this)[0]; }
    const ChatMessage &back() const { return *rowAt(0); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The shared row at `position`, counted from the oldest.
    const Row &rowAt(std::size_t position) const
    {
        return _index->chunks[position / chunkSize]->rows[position % chunkSize];
    }

    // Whether both are the same snapshot (one storage, nothing copied).
    bool sharesStorageWith(const ChatHistory &other) const { return _index == other._index; }

    // What `after` holds that `before` did not, when `after` came from `before` by adding at the
    // newest end and changing rows; otherwise (emptied, replaced, rows removed) `reset`.
    struct Changes {
        bool reset = false;
        std::vector<std::size_t> changed; // positions counted from the oldest, ascending
        std::size_t added = 0;            // new rows at the newest end
        bool none() const { return !reset && changed.empty() && added == 0; }
    };
    static Changes changesBetween(const ChatHistory &before, const ChatHistory &after);

    // ---- Changes; a copy taken before keeps what it saw ----

    // Adds at the newest end.
    void append(ChatMessage message);
    // Changes the message at `index` (newest first). What `change` did before it threw stays.
    template<typename Change>
    void update(std::size_t index, Change &&change)
    {
        if (index >= size())
            throw std::out_of_range("ChatHistory::update");
        change(_mutableRow(size() - 1 - index));
    }
    // Removes every message `matches` accepts; answers how many went.
    std::size_t removeIf(const std::function<bool(const ChatMessage &)> &matches);
    void clear() { _index.reset(); }

private:
    struct Chunk {
        std::vector<Row> rows;
    };
    struct Index {
        std::vector<std::shared_ptr<const Chunk>> chunks;
        std::size_t size = 0;
        // Stays while rows are only added and changed; a new one for any other history.
        quint64 lineage = 0;
    };

    static quint64 _newLineage();
    void _assign(std::vector<Row> rows);
    Index &_mutableIndex();
    Chunk &_mutableChunk(std::size_t chunk);
    ChatMessage &_mutableRow(std::size_t position);

    std::shared_ptr<const Index> _index;
};
