#include "util/memory_tuning.h"

#include <QTest>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KN_TEST_ASAN 1
#endif

namespace {
void* volatile g_sink = nullptr;
}

// The allocator policy a scan relies on, read back from the allocator itself:
// a block of a few megabytes comes from the heap, and freeing it keeps the memory.
class TestMemoryTuning : public QObject {
    Q_OBJECT
private slots:
    void freedMemoryIsKept() {
#if !defined(__GLIBC__)
        QSKIP("the policy concerns glibc's allocator");
#elif defined(KN_TEST_ASAN)
        QSKIP("the sanitizer's allocator replaces glibc's");
#else
        kn::keepFreedMemoryForReuse();
        constexpr size_t kBlock = 8 * 1024 * 1024; // a large result file's tree
        const struct mallinfo2 before = mallinfo2();
        g_sink = std::malloc(kBlock);
        QVERIFY(g_sink);
        std::memset(g_sink, 1, kBlock);
        const struct mallinfo2 held = mallinfo2();
        // glibc's default maps such a block on its own and unmaps it when freed.
        QCOMPARE(held.hblkhd, before.hblkhd);
        std::free(g_sink);
        g_sink = nullptr;
        const struct mallinfo2 after = mallinfo2();
        // Not trimmed: the next file reuses the pages instead of faulting them in again.
        QCOMPARE(after.arena, held.arena);
        QVERIFY(after.fordblks >= kBlock);
        kn::releaseFreedMemory();
#endif
    }
};

QTEST_GUILESS_MAIN(TestMemoryTuning)
#include "tst_memory_tuning.moc"
