#include "spreadsheet/Pool.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace xls {

namespace {
#ifdef MADV_POPULATE_WRITE
constexpr int PopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int PopulateWrite = 23;   // Linux 5.14; older systems refuse it and fault as before
#endif

constexpr size_t ChunkSize = BigChunkSize;

// The chunks in a list through their first bytes.
struct ChunkHead { ChunkHead* next; };
constexpr size_t HeadRoom = 16;
ChunkHead* chunks = nullptr;
char* chunkEnd = nullptr;   // end of the newest chunk; it is populated up to state.cur + state.left
}

namespace pooldetail {
State state = {};

void releaseAll()
{
    while (chunks) {
        ChunkHead* next = chunks->next;
        FreeBigChunk(chunks);
        chunks = next;
    }
    chunkEnd = nullptr;
    state = State{};
}

void* allocSlow(size_t size)
{
    if (size == 0) size = 8;
#ifdef XLS_POOL_OFF
    ++state.live;
    return ::operator new(size);
#endif
    if (size > MaxPooled) return ::operator new(size);
    // The size class had nothing freed and the chunk is used up: a new chunk.
    const size_t cls = (size + 7) / 8;
    if (FreeItem* f = state.free[cls]) {
        state.free[cls] = f->next;
        ++state.live;
        return f;
    }
    if (state.left < cls * 8) {
        char* populated = state.cur + state.left;
        if (chunks && size_t(chunkEnd - populated) >= PopulateStep) {
            // the next part of the chunk
            PopulateRange(populated, PopulateStep);
            state.left += PopulateStep;
        } else {
            auto* c = static_cast<ChunkHead*>(AllocBigChunk(ChunkSize, false));
            PopulateRange(c, PopulateStep);
            c->next = chunks;
            chunks = c;
            chunkEnd = reinterpret_cast<char*>(c) + ChunkSize;
            state.cur = reinterpret_cast<char*>(c) + HeadRoom;
            state.left = PopulateStep - HeadRoom;
        }
    }
    void* r = state.cur;
    state.cur += cls * 8;
    state.left -= cls * 8;
    ++state.live;
    return r;
}

void freeSlow(void* ptr, size_t size)
{
    if (!ptr) return;
    if (size == 0) size = 8;
#ifdef XLS_POOL_OFF
    --state.live;
    ::operator delete(ptr);
    return;
#endif
    if (size > MaxPooled) {
        ::operator delete(ptr);
        return;
    }
    auto* f = static_cast<FreeItem*>(ptr);
    const size_t cls = (size + 7) / 8;
    f->next = state.free[cls];
    state.free[cls] = f;
    if (--state.live == 0) releaseAll();
}
}

size_t PoolLiveCount() { return pooldetail::state.live; }

void PopulateRange(void* p, size_t size)
{
    if (size) madvise(p, size, PopulateWrite);
}

namespace {
bool g_hugePages = true;
}

void SetHugePagesForBigChunks(bool on) { g_hugePages = on; }

void* AllocBigChunk(size_t size, bool populate)
{
    void* p = nullptr;
    if (size >= BigChunkSize) {
        size = (size + BigChunkSize - 1) / BigChunkSize * BigChunkSize;
        if (posix_memalign(&p, BigChunkSize, size) != 0) p = nullptr;
        // Huge pages where the system gives them: on this virtual machine the first write to
        // every fresh small page costs a host fault (about 1.5 ms a megabyte, whether or not the
        // page tables were populated beforehand), while a huge page is backed in one go. Measured
        // on the 65,000-row workbook: a read in 0.058-0.08 s against 0.082-0.10 s with small
        // pages, after a few seconds idle too; the peak grows by the untouched end of the last
        // block (2.5 MB there). Populating the block's page tables in one call still spares a
        // fault per page where no huge page is to be had.
#ifdef MADV_HUGEPAGE
        if (p && g_hugePages) madvise(p, size, MADV_HUGEPAGE);
#endif
        if (p && populate) madvise(p, size, PopulateWrite);
    } else {
        p = std::malloc(size);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

void FreeBigChunk(void* p) { std::free(p); }

}
