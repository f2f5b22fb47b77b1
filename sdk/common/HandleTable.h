// A table of generation-checked handles: the values the library hands its callers for its
// sessions, playback managers and live views, and the one test of whether a value a caller
// gives back still names what it was handed out for.
//
// Each entry of the table owns a range of address space, reserved when the entry is made and
// kept until the table goes. The range holds `generations` positions; the entry's value is the
// position of its current generation. Every opening of the entry (a new object, or a new
// hand-out of the same object) advances the generation and so moves the value, and a closed
// entry is taken up again by a later Open with its next generation. A value that a caller kept
// after its close or after a new hand-out therefore no longer matches, and comes back only after
// `generations` more openings of that same entry. Values outside every range are foreign.
//
// Two kinds of table:
// - blockSize 0: the values are only names. The range is never committed: nothing can be read
//   or written through a value.
// - blockSize n: the value is the address of n bytes of committed memory, for the object to be
//   built in (the handle of such an object is its own address). The block is decommitted when
//   the entry is closed, so that memory of a closed object is given back, and the next opening
//   of the entry commits a block at its next position.
// Free entries are taken up again in the order they were closed.
//
// Every member takes the table's lock; none calls out of the table under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class HandleTable {
public:
    HandleTable(size_t blockSize, uint32_t generations);
    // Gives every range back: only for a table whose values nobody uses any more.
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Opens an entry for object (which may be null, see Bind): a free entry at its next
    // generation, or a new one. Its value, or null when no address space or memory is left.
    void* Open(void* object);
    // Sets the object of the open entry whose current value this is (a block built in place is
    // bound once it may be found). False for a value that is not current.
    bool Bind(const void* value, void* object);
    // The next generation of the open entry whose current value this is (a new hand-out of
    // the same object): the value given is refused from now on. Null for a value that is not
    // current. A block table commits the new block and decommits the old one: the object must
    // not live in it.
    void* Renew(const void* value);
    // The object bound to the open entry whose current value this is; null for null, stale and
    // foreign values and for an entry without an object.
    void* Find(const void* value) const;
    // Closes the entry whose current value this is: the value is refused from now on and the
    // entry's block (if any) is decommitted. False (nothing changes) for a value that is not current.
    bool Close(const void* value);

    // ---- state, each a snapshot (tests) ----
    size_t EntryCount() const;
    size_t OpenCount() const;

private:
    struct Entry {
        char* base = nullptr;       // the reserved range
        uint32_t generation = 0;    // of the current or last opening
        bool open = false;
        void* object = nullptr;
    };

    char* ValueOf(const Entry& entry) const;
    // The open entry whose current value this is, or null. Under m_lock.
    Entry* CurrentEntry(const void* value);
    const Entry* CurrentEntry(const void* value) const;
    bool CommitBlock(char* at);
    void DecommitBlock(char* at);

    const size_t m_stride;       // bytes between two positions
    const size_t m_blockSize;    // committed bytes at a value (0: none)
    const uint32_t m_generations;
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::map<uintptr_t, size_t> m_byBase;  // range start -> entry index
    std::deque<size_t> m_free;             // closed entries, oldest close first
};
