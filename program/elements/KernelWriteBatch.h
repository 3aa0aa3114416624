// KernelWriteBatch: the whole-kernel writes of one program tick (mixes,
// pair copies, windows), recorded in order on the thread that runs the tick
// and run later, in the same order, on the kernel-mix worker. The tick only
// chooses weights and buffers; the kernel-length loops move off the audio
// thread.
//
// Every operation holds its buffers, factors and device functions by value:
// running it reads nothing of the element that recorded it. The batch holds
// room for a fixed number of operations, made at construction; an operation
// that finds it full runs what was recorded and then itself at once, so
// that the order holds (only trees far larger than any program do so).
//
// Owner: the program engine. Threads: record, clear and the kernel list on
// the tick's thread [audio] while no run is under way; run on the worker
// [worker] between a post and its completion (the engine's hand-over
// orders the two). Recording allocates nothing and never throws.
#pragma once

#include "convolution/engine/EngineVariant.h"

#include <cstdint>
#include <vector>

class KernelWriteBatch
{
public:
    static constexpr int32_t defaultCapacity = 256;

    // Room for capacity operations and for the kernels of kernelSlots slots
    // (indices 0 .. kernelSlots - 1).
    explicit KernelWriteBatch (int32_t kernelSlots, int32_t capacity = defaultCapacity);

    struct Mix
    {
        DeviceMix mix;
        DeviceContext device;
        bool settled;
        bool selected;
        bool pan;
        MixParameters parameters;
        int32_t samples;
        int32_t childCount;
        double* left;
        double* right;
        const double* const* sourceLefts; // the element's per-child arrays, fixed between loads
        const double* const* sourceRights;
    };
    struct Copy
    {
        DeviceCopy copy;
        DeviceContext device;
        double* intoLeft;
        double* intoRight;
        const double* fromLeft;
        const double* fromRight;
        int32_t samples;
    };
    struct Window
    {
        DeviceWindow window;
        DeviceContext device;
        int32_t samples;
        double* left;
        double* right;
        int32_t gainCount;
        const double* gains;
        int32_t windowCount;
        const double* windowTable;
    };

    // [audio] Appended in order.
    void addMix (const Mix& mix);
    void addCopy (const Copy& copy);
    void addWindow (const Window& window);
    // [audio] A kernel slot whose new kernel lands when the batch is done
    // (an index outside the slots is ignored).
    void addKernel (int32_t slotIndex);

    // [worker] Every operation in order; counts the samples written on the
    // running thread's WorkTally.
    void run();
    // [audio] Empty again (operations and kernels), once run or never posted.
    void clear();

    bool isEmpty() const { return used == 0; }
    int32_t operationCount() const { return used; }
    int32_t kernelCount() const { return kernelsUsed; }
    int32_t kernel (int32_t i) const { return kernels[static_cast<size_t> (i)]; }
    int32_t capacity() const { return static_cast<int32_t> (operations.size()); }

private:
    enum class Kind : uint8_t { mix, copy, window };
    struct Operation
    {
        Kind kind = Kind::mix;
        union
        {
            Mix mix;
            Copy copy;
            Window window;
        };
        Operation() : mix {} {}
        explicit Operation (const Mix& m) : kind (Kind::mix), mix (m) {}
        explicit Operation (const Copy& c) : kind (Kind::copy), copy (c) {}
        explicit Operation (const Window& w) : kind (Kind::window), window (w) {}
    };

    void add (const Operation& operation);
    static void runOne (const Operation& operation);

    std::vector<Operation> operations; // sized at construction
    int32_t used = 0;
    std::vector<int32_t> kernels;      // one entry per slot: room for every slot's kernel
    int32_t kernelsUsed = 0;
};
