// RoutingMatrix: chains the engines of one instance between the host's
// buffers. Engines sit in cells in numbered rows; each cell reads one input
// bus and writes one output bus, and row r + 1 reads what row r wrote. Row 0
// reads the host's input, the last row writes the host's output; a single
// chain reuses the host's input buffers between rows, other buses have
// four-channel buffers of their own. Before an engine processes, its
// channel connections copy channels from another cell's bus into its input
// bus. A GHOST cell processes no audio; its program's modulation still runs.
//
// The rack places every engine as it is added (place, link); the effect
// object calls process once per host block. Cells and buses are fixed once
// the instance is built: process walks plain arrays made by link and sized
// for the largest announced host block, and runs longer blocks in slices of
// that size, so it never allocates.
// Threads: place, link, setBlockCapacity and close on the instance's thread
// (they take the matrix lock); process [audio] holds the matrix lock for the
// block; latencySum [any] takes no lock.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/DebugLog.h"
#include "foundation/EventLock.h"
#include "foundation/MemoryPool.h"
#include "program/routing/RoutingOps.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct EngineEntry;
class ProcessingCore;

// A bus between two rows: the host's input or output, or four channels of
// its own.
struct RoutingBus
{
    enum class Binding : uint8_t { internal, hostInput, hostOutput };

    bool used = false;          // named by a cell
    Binding binding = Binding::internal;
    bool pendingWriter = false; // scratch mark of link
    int32_t row = 0;            // the bus row and number it was first named with
    int32_t number = 0;
    std::unique_ptr<ChannelBufferSet> buffer; // four channels when internal and used
    BusChannels<double> doubles {};           // the buffer's channels (internal buses)
    BusChannels<float> floats {};             // the same storage read as floats
};

struct RoutingCell
{
    int32_t engineIndex = 0;
    EngineEntry* entry = nullptr; // the rack's; outlives the matrix's blocks
    RoutingBus* inputBus = nullptr;
    RoutingBus* outputBus = nullptr;
    bool replace = false;       // first writer of its output bus in its row (last row: of the host output)
    bool hostReplacing = false; // the replacing writer of the host output: follows the host's flag
    bool forceInternal = false;
    bool ghost = false;
};

// One host block as the effect object passes it.
struct HostBlock
{
    int32_t frames = 0;
    bool replacing = true; // false: the accumulating process call
    int32_t level = 0;     // the host's process level (4 offline)
    double tempo = 0.0;    // 0 when the host gives none
    int32_t channels = 2;  // 2 or 4: the host's arrays hold this many channels
};

class RoutingMatrix
{
public:
    static constexpr int32_t busChannels = 4;

    // blockCapacity: the largest host block until one is announced.
    RoutingMatrix (CountedRef<MemoryPool> pool, int32_t blockCapacity);
    ~RoutingMatrix();
    RoutingMatrix (const RoutingMatrix&) = delete;
    RoutingMatrix& operator= (const RoutingMatrix&) = delete;

    // [rack] A cell for the entry's engine. A row that would leave a lower
    // row empty becomes the next row that keeps the chain whole (logged).
    // Returns the row used.
    int32_t place (EngineEntry& entry, int32_t engineIndex, int32_t row, int32_t inputBus, int32_t outputBus,
                   bool forceInternal, bool ghost);
    // [rack] Bus bindings, replace flags, connection sources; buffers sized
    // for the block capacity. A connection naming no cell is dropped (logged).
    void link();
    // [host, not audio] The largest host block from now on; buffers grow
    // (never shrink) under the matrix lock, waiting for the block in flight.
    void setBlockCapacity (int32_t frames);
    int32_t blockCapacity() const { return capacity; }
    // [rack] No further block: process returns at once from now on.
    void close();

    // [audio] One host block. Frames of 0 or less, or null arrays, leave the
    // host's buffers as they are; so does a matrix without engines.
    // inputs may be written (a chain runs in place in them).
    void process (float* const* inputs, float* const* outputs, const HostBlock& block);
    void process (double* const* inputs, double* const* outputs, const HostBlock& block);

    // [any] For each row the first cell's core latency (0 when dead), summed.
    int32_t latencySum() const;

    // ---- What link made (tests, diagnostics) ----
    int32_t rowCount() const { return static_cast<int32_t> (rows.size()); }
    int32_t cellCount (int32_t row) const;
    const RoutingCell* cell (int32_t row, int32_t index) const; // null outside
    const RoutingBus* bus (int32_t row, int32_t number) const;  // null when never named
    int32_t internalBufferCount() const;                          // used buses with a buffer of their own

private:
    RoutingBus& busAt (int32_t row, int32_t number); // created on demand, marked used
    void sizeBuffers();                               // holder of the lock, or before audio
    template <typename Sample>
    void processSamples (Sample* const* inputs, Sample* const* outputs, const HostBlock& block);
    template <typename Sample>
    void processSlice (Sample* const* inputs, Sample* const* outputs, int32_t offset, int32_t frames,
                       const HostBlock& block);
    // The channels a bus reads and writes in the slice in flight: the
    // host's for a host bus, else its own buffer, sized at link.
    template <typename Sample>
    const BusChannels<Sample>& busBuffer (const RoutingBus& bus) const;

    CountedRef<MemoryPool> pool;
    std::vector<std::vector<RoutingCell>> rows;
    std::vector<std::vector<std::unique_ptr<RoutingBus>>> busRows; // bus row r: inputs of row r
    std::vector<RoutingBus*> usedBuses;
    int32_t capacity = 0;
    bool closed = false;
    // The host's channels of the slice in flight; channels 2 and 3 of a
    // two-channel host point at scratch (reads see zeros).
    BusChannels<double> hostInDoubles {};
    BusChannels<double> hostOutDoubles {};
    BusChannels<float> hostInFloats {};
    BusChannels<float> hostOutFloats {};
    std::unique_ptr<ChannelBufferSet> sideScratch; // four channels: input side pair, output side pair
    // A channel connection may read or write the side pair (set at link):
    // without one no cell of a two-channel host touches the scratch, which
    // then is not cleared for every block.
    bool connectionsRun = false;
    // The engine of a matrix of one plain cell (host input to host output,
    // no connection, not a ghost), set at link: its blocks go straight to
    // it, as processSlice would pass them.
    ProcessingCore* soleCore = nullptr;
    EventLock lock {"routingMatrixLock"};
};
