/*
 * Checks the counted reference and the array and list containers through their counts, capacities
 * and element order, and the test support's allocation counter. Ownership is observed through
 * Tracked, whose destructor raises a counter in the test, so both a missing and a double
 * destruction show up as a wrong number. The sorted lists are filled out of order and with equal
 * names, because the position among equals is part of what they promise.
 */
#include "foundation/CountedRef.h"
#include "foundation/LockedArray.h"
#include "foundation/PointerArray.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <new>
#include <vector>
#include <vector>

namespace containers_test
{

// The counter belongs to the test and must outlive the object, since the destructor writes through
// the pointer.
struct Tracked
{
    explicit Tracked (int* destroyedCounter) : destroyed (destroyedCounter) {}
    ~Tracked() { ++*destroyed; }
    int* destroyed;
};

TEST (CountedRef, EmptyReferenceIsCountedLikeAnyOther)
{
    CountedRef<Tracked> empty;
    EXPECT_EQ (empty.useCount(), 1);
    EXPECT_EQ (empty.get(), nullptr);
    CountedRef<Tracked> copy (empty);
    EXPECT_EQ (empty.useCount(), 2);
    // release returns the number of holders left, here the one in empty.
    EXPECT_EQ (copy.release(), 1);
}

TEST (CountedRef, LastHolderDestroysExactlyOnce)
{
    int destroyed = 0;
    {
        CountedRef<Tracked> first (new Tracked (&destroyed));
        {
            CountedRef<Tracked> second (first);
            EXPECT_EQ (first.useCount(), 2);
        }
        EXPECT_EQ (destroyed, 0);
        EXPECT_EQ (first.useCount(), 1);
    }
    EXPECT_EQ (destroyed, 1);
}

TEST (CountedRef, AssignAndReset)
{
    int destroyed = 0;
    CountedRef<Tracked> holder (new Tracked (&destroyed));
    // Assigning a reference to itself, or to another holder of the same object, must leave the
    // count as it was: 1 here, 2 below.
    holder.assign (holder);
    EXPECT_EQ (holder.useCount(), 1);
    CountedRef<Tracked> sameCell (holder);
    holder.assign (sameCell);
    EXPECT_EQ (holder.useCount(), 2);
    sameCell.release();

    CountedRef<Tracked> other (new Tracked (&destroyed));
    other.assign (holder); // releases other's object
    EXPECT_EQ (destroyed, 1);
    EXPECT_EQ (holder.useCount(), 2);

    other.reset();
    holder.reset(); // the last holder: destroys
    EXPECT_EQ (destroyed, 2);
    // After reset the holder is an empty reference, which counts itself, hence 1 and not 0.
    EXPECT_EQ (holder.useCount(), 1);
    EXPECT_TRUE (holder.isEmpty());
}

TEST (PointerArray, GrowsInStepsOfFourAndKeepsItsReserve)
{
    PointerArray array;
    int items[20];
    for (int i = 0; i < 5; ++i)
        array.push (&items[i]);
    // The fifth push exceeds the first step of 4, so the capacity becomes 8.
    EXPECT_EQ (array.capacity(), 8);
    array.clear();
    EXPECT_EQ (array.capacity(), 0);
    // clear gives up the capacity but remembers it as the reserve, which the next push takes up
    // again instead of starting at 4.
    EXPECT_EQ (array.reserve(), 8);
    array.push (&items[0]);
    EXPECT_EQ (array.capacity(), 8); // back to its former size in one step

    array.clear();
    PointerArray single;
    single.push (&items[0]);
    single.removeAt (0);
    EXPECT_EQ (single.capacity(), 0);
    EXPECT_EQ (single.size(), 0);
    single.removeAt (3); // out of range: nothing
}

TEST (PointerArray, InsertAppendsForMinusOneOrCountAndShiftsOtherwise)
{
    int a = 0, b = 0, p = 0, q = 0, r = 0;
    PointerArray array;
    array.push (&a);
    array.push (&b);
    array.insert (&p, 0);
    ASSERT_EQ (array.size(), 3);
    EXPECT_EQ (array[0], &p);
    EXPECT_EQ (array[1], &a);
    EXPECT_EQ (array[2], &b);
    array.insert (&q, -1);
    array.insert (&r, array.size());
    EXPECT_EQ (array[3], &q);
    EXPECT_EQ (array[4], &r);
    // The array holds p, a, b, q, r; removing index 1 takes out a and moves b into its place.
    array.removeAt (1);
    EXPECT_EQ (array[1], &b);
}

TEST (CountedArrayAndPointerVector, CreateResizeAndGrowOnly)
{
    CountedArray<Text> strings;
    strings.create (3);
    ASSERT_EQ (strings.size(), 3u);
    for (const Text& s : strings)
        EXPECT_FALSE (s.hasStorage());
    strings.resize (0);
    EXPECT_EQ (strings.size(), 0u);

    PointerVector<int> vector;
    vector.ensureSize (5);
    EXPECT_EQ (vector.size(), 5u);
    // Elements added by ensureSize start as zero.
    EXPECT_EQ (vector[4], 0);
    vector[2] = 7;
    // A size below the present one changes nothing, so the 7 written above survives.
    vector.ensureSize (3);
    EXPECT_EQ (vector.size(), 5u);
    EXPECT_EQ (vector[2], 7);
}

struct Named
{
    Text name;
    int order = 0;
};

TEST (LockedArray, AtRemoveAndClear)
{
    LockedArray<Named> list;
    EXPECT_EQ (list.at (0), nullptr);
    // The three calls append, insert at the front and append again (-1), so the order values end
    // up as 0, 1, 2.
    list.addNew()->order = 1;
    list.insertNew (0)->order = 0;
    list.insertNew (-1)->order = 2;
    EXPECT_EQ (list.at (-1), nullptr);
    EXPECT_EQ (list.at (3), nullptr);
    EXPECT_EQ (list.at (0)->order, 0);
    EXPECT_EQ (list.at (2)->order, 2);
    EXPECT_FALSE (list.removeAt (3));
    EXPECT_TRUE (list.removeAt (0));
    EXPECT_EQ (list.count(), 2);
    list.clear();
    EXPECT_EQ (list.count(), 0);
}

TEST (SortedNameList, KeepsOrderAndFindsTheLastOfEqualNames)
{
    SortedNameList<Named> list;
    // An empty list answers -1, which differs from the 0 that a filled list gives for a name
    // before its first entry.
    EXPECT_EQ (list.upperBound ("A"), -1);
    int order = 0;
    // order records the sequence of insertion: B 0, A 1, C 2, A 3. Sorted, the list reads A 1, A
    // 3, B 0, C 2.
    for (const char* name : {"B", "A", "C", "A"})
        list.insertSorted (name)->order = order++;
    ASSERT_EQ (list.count(), 4);
    const char* expectedNames[] = {"A", "A", "B", "C"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (list.at (i)->name, expectedNames[i]);
    EXPECT_EQ (list.at (0)->order, 1);
    EXPECT_EQ (list.at (1)->order, 3); // the second A follows the first

    EXPECT_EQ (list.findByName ("A")->order, 3);
    EXPECT_EQ (list.upperBound ("0"), 0);
    EXPECT_EQ (list.upperBound ("Z"), 4);
    // Starts at a value other than 0, so that the 0 expected below proves it was written.
    int comparison = 99;
    // B stands at index 2; the result is the position just behind it, as upperBound counts.
    EXPECT_EQ (list.findWithOrder ("B", &comparison), 3);
    EXPECT_EQ (comparison, 0);
    list.findWithOrder ("BB", &comparison);
    EXPECT_NE (comparison, 0);

    // Of equal names the last one goes, the A with order 3, so the A with order 1 is found
    // afterwards.
    EXPECT_TRUE (list.removeByName ("A"));
    EXPECT_EQ (list.findByName ("A")->order, 1);
    EXPECT_FALSE (list.removeByName ("Q"));
    EXPECT_EQ (list.findByName ("Q"), nullptr);
}

TEST (NamedRefList, ReleasesEachReferenceOnce)
{
    int destroyed = 0;
    CountedRef<Tracked> shared (new Tracked (&destroyed));
    {
        NamedRefList<Tracked> list;
        for (const char* name : {"x", "y"})
            list.insertSorted (name)->reference = shared;
        // One holder in the test and one in each of the two entries.
        EXPECT_EQ (shared.useCount(), 3);
    }
    EXPECT_EQ (shared.useCount(), 1);
    EXPECT_EQ (destroyed, 0);
}


// The counting operator new of the test support replaces the nothrow forms
// too, so that std::stable_sort's buffer is freed by the matching delete
// (AddressSanitizer reports a mismatch otherwise) and is counted.
TEST (AllocationCounter, NothrowAllocationsAreCountedAndFreedByTheMatchingDelete)
{
    std::vector<int> values (1000);
    // 7919 shares no factor with 1000, so the values are 0 to 999, each once, out of order: 0,
    // 919, 838 and so on.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int> ((i * 7919) % 1000);
    // Opened after the vector has its storage, so that allocation is not counted.
    testing_support::NoAllocScope scope;
    int* single = new (std::nothrow) int (5);
    delete single;
    std::stable_sort (values.begin(), values.end());
    // One allocation for the single int and at least one for the sort's buffer.
    EXPECT_GE (scope.heapAllocations(), 2u);
    EXPECT_TRUE (std::is_sorted (values.begin(), values.end()));
}

} // namespace containers_test
