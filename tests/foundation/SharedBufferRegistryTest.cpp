/*
 * Checks how a registry of buffer pairs lets several owners use one pair and gives each buffer
 * back once. A load opens a name, acquires a pair and closes the name; on a match acquire returns
 * the earlier id, points the caller at the registered buffers and frees the pair passed in.
 * FreeLog only counts the frees, so plain array elements can stand as buffers and be told apart by
 * address. Releases then lower the user count until the pair itself is freed.
 */
#include "foundation/SharedBufferRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace shared_buffer_registry_test
{

// Records every free: how often each buffer went back, and with which pool.
struct FreeLog
{
    // Looking up a buffer that was never freed adds it with the count 0, so the tests can read the
    // map without checking for the key.
    std::map<double*, int> timesFreed;
    MemoryPool* lastPool = nullptr;
    int total = 0;

    // A static function has no object of its own, so the context pointer handed to acquire leads
    // back to the log.
    static void freeBuffer (void* context, MemoryPool* pool, double* buffer)
    {
        auto* log = static_cast<FreeLog*> (context);
        ++log->timesFreed[buffer];
        log->lastPool = pool;
        ++log->total;
    }
};

struct Fixture
{
    // Members are destroyed in reverse order, so the registry goes first while the buffers, the
    // log and this pool still exist.
    CountedRef<MemoryPool> pool {new MemoryPool()};
    FreeLog log;          // outlives the registry, which frees into it when destroyed
    double buffers[16] {};
    std::unique_ptr<SharedBufferRegistry> registry {new SharedBufferRegistry (pool)};

    // One engine's load of one file pair inside a batch.
    int32_t load (const void* engine, double*& left, double*& right, SharedBufferRegistry::Share share,
                  int32_t key1 = 44100)
    {
        // Sharing is decided for the span between beginName and endName. The pair is passed by
        // reference because a match changes both pointers.
        registry->beginName (Text ("Hall.z2s"), share);
        // Name, path and the other keys are fixed, so two loads differ only in owner, key1, share
        // mode and the pair they bring.
        const int32_t id = registry->acquire (&FreeLog::freeBuffer, &log, left, right, Text ("hall.wav"), key1, 2,
                                              3, 4, engine, 7);
        registry->endName();
        return id;
    }
};

TEST (SharedBufferRegistry, SecondEngineSharesTheFirstEnginesPairUntilBothAreGone)
{
    Fixture f;
    int engineA = 0;
    int engineB = 0;
    double* leftA = &f.buffers[0];
    double* rightA = &f.buffers[1];
    double* leftB = &f.buffers[2];
    double* rightB = &f.buffers[3];

    const int32_t idA = f.load (&engineA, leftA, rightA, SharedBufferRegistry::Share::yes);
    const int32_t idB = f.load (&engineB, leftB, rightB, SharedBufferRegistry::Share::yes);
    EXPECT_EQ (idA, idB);
    EXPECT_EQ (leftB, &f.buffers[0]);
    EXPECT_EQ (rightB, &f.buffers[1]);
    EXPECT_EQ (f.registry->usersOf (idA), 2);
    // Engine B's own pair went back at once, left first.
    EXPECT_EQ (f.log.timesFreed[&f.buffers[2]], 1);
    EXPECT_EQ (f.log.timesFreed[&f.buffers[3]], 1);
    EXPECT_EQ (f.log.lastPool, f.pool.get());

    // The first release lowers the users from 2 to 1 and frees nothing. The second reaches 0,
    // frees both buffers and removes the entry.
    f.registry->release (idA, SharedBufferRegistry::Force::no, SharedBufferRegistry::KeepName::no);
    EXPECT_EQ (f.log.timesFreed[&f.buffers[0]], 0);
    EXPECT_EQ (f.registry->usersOf (idA), 1);
    f.registry->release (idB, SharedBufferRegistry::Force::no, SharedBufferRegistry::KeepName::no);
    EXPECT_EQ (f.log.timesFreed[&f.buffers[0]], 1);
    EXPECT_EQ (f.log.timesFreed[&f.buffers[1]], 1);
    EXPECT_EQ (f.registry->entryCount(), 0);

    // Released ids are not registered any more and are never handed out again.
    f.registry->release (idA, SharedBufferRegistry::Force::yes, SharedBufferRegistry::KeepName::no);
    // Two frees for engine B's surplus pair and two for the shared one. The forced release of a
    // dead id adds none.
    EXPECT_EQ (f.log.total, 4);
    double* left = &f.buffers[4];
    double* right = &f.buffers[5];
    EXPECT_GT (f.load (&engineA, left, right, SharedBufferRegistry::Share::yes), idA);
}

TEST (SharedBufferRegistry, NoSharingForTheSameOwnerOtherKeysOrANonSharingBatch)
{
    Fixture f;
    int engineA = 0;
    int engineB = 0;
    double* left[4];
    double* right[4];
    for (int i = 0; i < 4; ++i)
    {
        left[i] = &f.buffers[2 * i];
        right[i] = &f.buffers[2 * i + 1];
    }
    const int32_t first = f.load (&engineA, left[0], right[0], SharedBufferRegistry::Share::yes);
    // All keys match the first load, but a match with the same owner does not count, so the engine
    // gets an entry of its own.
    const int32_t sameOwner = f.load (&engineA, left[1], right[1], SharedBufferRegistry::Share::yes);
    const int32_t otherKey = f.load (&engineB, left[2], right[2], SharedBufferRegistry::Share::yes, 48000);
    // Engine B with key 44100 would match the first entry; only the share mode keeps it apart.
    const int32_t notSharing = f.load (&engineB, left[3], right[3], SharedBufferRegistry::Share::no);
    EXPECT_NE (first, sameOwner);
    EXPECT_NE (first, otherKey);
    EXPECT_NE (first, notSharing);
    EXPECT_EQ (f.registry->entryCount(), 4);
    EXPECT_EQ (f.log.total, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (left[i], &f.buffers[2 * i]);
}

TEST (SharedBufferRegistry, APairOfOneBufferIsFreedOnce)
{
    Fixture f;
    int engineA = 0;
    int engineB = 0;
    double* leftA = &f.buffers[0];
    // Both channels point at one buffer, as for a mono file, so the registry has to notice the
    // equal pointers or it would free the buffer twice.
    double* rightA = leftA;
    double* leftB = &f.buffers[1];
    double* rightB = leftB;
    const int32_t id = f.load (&engineA, leftA, rightA, SharedBufferRegistry::Share::yes);
    f.load (&engineB, leftB, rightB, SharedBufferRegistry::Share::yes);
    EXPECT_EQ (f.log.timesFreed[&f.buffers[1]], 1);
    // The pair has two users here. Force frees it at once without waiting for the second release.
    f.registry->release (id, SharedBufferRegistry::Force::yes, SharedBufferRegistry::KeepName::no);
    EXPECT_EQ (f.log.timesFreed[&f.buffers[0]], 1);
    EXPECT_EQ (f.log.total, 2);
}

TEST (SharedBufferRegistry, DestroyFreesEveryPairOnceWhateverItsUsers)
{
    Fixture f;
    int engines[3] {};
    double* left[3];
    double* right[3];
    for (int i = 0; i < 3; ++i)
    {
        left[i] = &f.buffers[2 * i];
        right[i] = &f.buffers[2 * i + 1];
        f.load (&engines[i], left[i], right[i], SharedBufferRegistry::Share::yes);
    }
    double* otherLeft = &f.buffers[8];
    double* otherRight = &f.buffers[9];
    f.registry->beginName (Text ("Plate.z2s"), SharedBufferRegistry::Share::yes);
    f.registry->acquire (&FreeLog::freeBuffer, &f.log, otherLeft, otherRight, Text ("plate.wav"), 1, 2, 3, 4,
                         &engines[0], 0);
    f.registry->endName();
    EXPECT_EQ (f.log.total, 4); // engines 1 and 2 gave their pairs back

    f.registry.reset();
    // The four earlier frees, plus two for the Hall pair with its three users and two for the
    // Plate pair.
    EXPECT_EQ (f.log.total, 8);
    for (double* buffer : {&f.buffers[0], &f.buffers[1], &f.buffers[8], &f.buffers[9]})
        EXPECT_EQ (f.log.timesFreed[buffer], 1);
}

TEST (SharedBufferRegistry, AcquireOutsideABatchFilesUnderItsOwnNameWithoutSharing)
{
    Fixture f;
    int engineA = 0;
    int engineB = 0;
    double* leftA = &f.buffers[0];
    double* rightA = &f.buffers[1];
    double* leftB = &f.buffers[2];
    double* rightB = &f.buffers[3];
    // No name is open, so the second call gets its own entry although everything but the owner is
    // equal.
    const int32_t first = f.registry->acquire (&FreeLog::freeBuffer, &f.log, leftA, rightA, Text ("x.wav"), 1, 2,
                                               3, 4, &engineA, 0);
    const int32_t second = f.registry->acquire (&FreeLog::freeBuffer, &f.log, leftB, rightB, Text ("x.wav"), 1,
                                                2, 3, 4, &engineB, 0);
    EXPECT_NE (first, second);
    EXPECT_EQ (leftB, &f.buffers[2]);
    f.registry->release (second, SharedBufferRegistry::Force::no, SharedBufferRegistry::KeepName::no);
    // An id that was never given out is ignored even with force, so the total stays at the two
    // frees of the second pair.
    f.registry->release (12345, SharedBufferRegistry::Force::yes, SharedBufferRegistry::KeepName::no); // unknown
    EXPECT_EQ (f.log.total, 2);
    EXPECT_EQ (f.registry->usersOf (first), 1);
}

} // namespace shared_buffer_registry_test
