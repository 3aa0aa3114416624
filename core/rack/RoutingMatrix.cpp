/*
 * Runs a block of audio through rows of engines, each row reading the buses the row above wrote,
 * from the host's input to its output. place adds a cell and its buses; link then decides what
 * memory stands behind a bus, who replaces and who adds, and where connections read from. process
 * relies on those results, so link must follow the last place. A block holds the lock throughout
 * and is cut into slices, which go straight to a sole core or cell by cell in row order. Methods
 * that change the matrix take the same lock, while the queries read without it.
 */
#include "core/rack/RoutingMatrix.h"

#include "core/processing/ProcessingCore.h"
#include "core/rack/EngineRack.h"

#include <algorithm>

namespace
{
constexpr int32_t maxBusNumber = 63;           // INPUT and OUTPUT settings beyond it name bus 63
constexpr int32_t maxBlockCapacity = 1 << 20;  // frames per slice at most

// Both channel bounds are inclusive: first 0 and last 1 clear two channels.
template <typename Sample>
void zeroChannels (Sample* const* channels, int32_t first, int32_t last, int32_t frames)
{
    for (int32_t c = first; c <= last; ++c)
        std::fill (channels[c], channels[c] + frames, Sample (0));
}
} // namespace

// The capacity must be at least 1, because the slice loop advances by it and would never end at 0.
// No buffer is allocated until sizeBuffers runs.
RoutingMatrix::RoutingMatrix (CountedRef<MemoryPool> memoryPool, int32_t blockCapacity)
    : pool (std::move (memoryPool)), capacity (std::clamp (blockCapacity, 1, maxBlockCapacity))
{
}

RoutingMatrix::~RoutingMatrix()
{
    close();
}

// Taking the lock waits for a block in progress. Once this returns, process leaves before it
// reaches a core, so the cores can then be destroyed.
void RoutingMatrix::close()
{
    EventLock::Scoped hold (lock);
    closed = true;
}

// Finds or creates a bus, filling the row up to the number asked for: number 5 in an empty row
// creates 0 to 5, but marks only 5 as used and lists it in usedBuses. Cells and connections keep
// raw pointers to buses; these survive growth of the vectors because each bus is its own heap
// object.
RoutingBus& RoutingMatrix::busAt (int32_t row, int32_t number)
{
    number = std::clamp (number, 0, maxBusNumber);
    if (static_cast<int32_t> (busRows.size()) <= row)
        busRows.resize (static_cast<size_t> (row) + 1);
    auto& busRow = busRows[static_cast<size_t> (row)];
    while (static_cast<int32_t> (busRow.size()) <= number)
        busRow.push_back (std::make_unique<RoutingBus>());
    RoutingBus& bus = *busRow[static_cast<size_t> (number)];
    if (! bus.used)
    {
        bus.used = true;
        bus.row = row;
        bus.number = number;
        usedBuses.push_back (&bus);
    }
    return bus;
}

// Returns the row really used, which can differ from the one asked for: with two rows present, row
// 5 becomes row 2 and row -1 becomes row 0. The cell keeps a pointer to the entry, so the entry
// must stay at its address while the matrix runs.
int32_t RoutingMatrix::place (EngineEntry& entry, int32_t engineIndex, int32_t row, int32_t inputBus,
                              int32_t outputBus, bool forceInternal, bool ghost)
{
    EventLock::Scoped hold (lock);
    const auto rowsNow = static_cast<int32_t> (rows.size());
    int32_t placed = std::max (row, 0);
    if (placed > rowsNow)
    {
        // Rows in between would stay empty and break the chain of buses.
        logError ("engine " + Text (engineIndex + 1) + ": ROW " + Text (row) + " leaves a row empty; placed in row "
                      + Text (rowsNow),
                  1);
        placed = rowsNow;
    }
    if (placed == rowsNow)
        rows.emplace_back();
    RoutingCell cell;
    cell.engineIndex = engineIndex;
    cell.entry = &entry;
    cell.inputBus = &busAt (placed, inputBus);
    // Outputs belong to the next bus row, where the next row's cells find them as inputs. So there
    // is one more row of buses than of cells.
    cell.outputBus = &busAt (placed + 1, outputBus);
    cell.forceInternal = forceInternal;
    cell.ghost = ghost;
    rows[static_cast<size_t> (placed)].push_back (cell);
    return placed;
}

// Works out all bindings and flags afresh, so it can be repeated after further cells are placed.
// Rows must be visited from the top, since row r may bind bus 0 of row r + 1 before that row's
// cells look at their input binding.
void RoutingMatrix::link()
{
    EventLock::Scoped hold (lock);
    for (RoutingBus* bus : usedBuses)
        bus->binding = RoutingBus::Binding::internal;
    const auto lastRow = static_cast<int32_t> (rows.size()) - 1;
    for (int32_t r = 0; r <= lastRow; ++r)
    {
        auto& cells = rows[static_cast<size_t> (r)];
        // The first cell to write a bus takes the pending mark and replaces; later ones add.
        // Outputs 0, 0, 1 give replace, add, replace, so each bus starts a slice without old
        // samples.
        for (RoutingCell& c : cells)
            c.outputBus->pendingWriter = true;
        bool keepHostInput = true;
        for (size_t i = 0; i < cells.size(); ++i)
        {
            RoutingCell& c = cells[i];
            // In row 0 the bus number does not matter for the memory used: input 3 reads the
            // host's channels just as input 0 does.
            if (r == 0)
                c.inputBus->binding = RoutingBus::Binding::hostInput;
            c.replace = c.outputBus->pendingWriter;
            c.outputBus->pendingWriter = false;
            c.hostReplacing = false;
            if (r == lastRow)
            {
                // Every last-row bus is the host output: one replacing writer, the others add.
                c.outputBus->binding = RoutingBus::Binding::hostOutput;
                // This overrides the per-bus rule above. Cells writing buses 0 and 1 would both
                // count as first writers, and the second would wipe out the first in the shared
                // host output.
                c.replace = i == 0;
                c.hostReplacing = i == 0;
                keepHostInput = false;
            }
            // A later cell still reading the host input needs it intact.
            if (i > 0 && c.inputBus->binding == RoutingBus::Binding::hostInput)
                keepHostInput = false;
        }
        // Lets the next row's bus 0 use the host's input arrays instead of a buffer, so process
        // may overwrite the caller's inputs. With one cell in each of two rows, all on bus 0, no
        // internal buffer is needed; a second cell in row 0 still needs the input and makes that
        // bus internal. Only the row's first cell can refuse this through forceInternal.
        if (! cells.empty() && ! cells.front().forceInternal && keepHostInput)
            busAt (r + 1, 0).binding = RoutingBus::Binding::hostInput;
    }
    connectionsRun = false;
    for (int32_t r = 0; r <= lastRow; ++r)
        for (RoutingCell& c : rows[static_cast<size_t> (r)])
            for (ChannelConnection& connection : c.entry->connections)
            {
                // Set even when the source turns out to name no cell, so a dropped connection
                // still rules out the sole-core path.
                connectionsRun = true;
                const auto& sourceRow = rows[static_cast<size_t> (r == 0 ? 0 : r - 1)];
                const bool named = connection.argument >= 0
                                   && connection.argument < static_cast<int32_t> (sourceRow.size());
                connection.source = nullptr;
                if (named)
                {
                    const RoutingCell& source = sourceRow[static_cast<size_t> (connection.argument)];
                    // Row 0 has no row above, so its connections take the input bus of a cell in
                    // their own row, which is the host input.
                    connection.source = r == 0 ? source.inputBus : source.outputBus;
                }
                else
                    logError ("engine " + Text (c.engineIndex + 1) + ": channel function source "
                                  + Text (connection.argument) + " names no engine; dropped",
                              1);
            }
    // A single ordinary cell between host input and host output needs no buses, so process can
    // hand it the host's pointers directly. The raw pointer is refreshed at each link.
    soleCore = nullptr;
    if (rows.size() == 1 && rows.front().size() == 1 && ! connectionsRun)
    {
        const RoutingCell& c = rows.front().front();
        if (! c.ghost && c.hostReplacing && c.inputBus->binding == RoutingBus::Binding::hostInput
            && c.outputBus->binding == RoutingBus::Binding::hostOutput)
            soleCore = c.entry->core.get();
    }
    sizeBuffers();
}

// Capacity only grows; a smaller request changes nothing, as longer buffers serve shorter slices.
// Allocation happens under the lock, so a block arriving meanwhile waits.
void RoutingMatrix::setBlockCapacity (int32_t frames)
{
    frames = std::clamp (frames, 1, maxBlockCapacity);
    EventLock::Scoped hold (lock);
    if (frames <= capacity)
        return;
    capacity = frames;
    sizeBuffers();
}

void RoutingMatrix::sizeBuffers()
{
    // Keeps a buffer that is long enough, with its contents; a replacement starts zeroed.
    const auto fit = [this] (std::unique_ptr<ChannelBufferSet>& buffer) {
        if (buffer != nullptr && buffer->frames() >= capacity)
            return;
        buffer = std::make_unique<ChannelBufferSet> (pool, capacity, int16_t (busChannels));
        for (int32_t c = 0; c < busChannels; ++c)
            std::fill (buffer->channel (c), buffer->channel (c) + capacity, 0.0);
    };
    for (RoutingBus* bus : usedBuses)
    {
        if (bus->binding != RoutingBus::Binding::internal)
            continue;
        fit (bus->buffer);
        for (int32_t c = 0; c < busChannels; ++c)
        {
            bus->doubles.channels[c] = bus->buffer->channel (c);
            // The float view shares the memory of the double view. It fits because a channel is
            // allocated for capacity doubles.
            bus->floats.channels[c] = reinterpret_cast<float*> (bus->buffer->channel (c));
        }
    }
    fit (sideScratch);
}

int32_t RoutingMatrix::cellCount (int32_t row) const
{
    return row >= 0 && row < rowCount() ? static_cast<int32_t> (rows[static_cast<size_t> (row)].size()) : 0;
}

// The pointer is good only until the next place, which may move the cells of that row.
const RoutingCell* RoutingMatrix::cell (int32_t row, int32_t index) const
{
    if (index < 0 || index >= cellCount (row))
        return nullptr;
    return &rows[static_cast<size_t> (row)][static_cast<size_t> (index)];
}

const RoutingBus* RoutingMatrix::bus (int32_t row, int32_t number) const
{
    if (row < 0 || row >= static_cast<int32_t> (busRows.size()) || number < 0)
        return nullptr;
    const auto& busRow = busRows[static_cast<size_t> (row)];
    // Buses created merely to fill the row below a higher number are reported as absent.
    if (number >= static_cast<int32_t> (busRow.size()) || ! busRow[static_cast<size_t> (number)]->used)
        return nullptr;
    return busRow[static_cast<size_t> (number)].get();
}

int32_t RoutingMatrix::internalBufferCount() const
{
    return static_cast<int32_t> (std::count_if (usedBuses.begin(), usedBuses.end(), [] (const RoutingBus* b) {
        return b->binding == RoutingBus::Binding::internal;
    }));
}

// Rows run in series, so their latencies add up; within a row the first cell stands for all. First
// cells with latencies 64 and 128 in two rows give 192. A missing or dead first core counts as 0.
int32_t RoutingMatrix::latencySum() const
{
    int32_t sum = 0;
    for (const auto& cells : rows)
    {
        if (cells.empty())
            continue;
        ProcessingCore* core = cells.front().entry->core.get();
        if (core != nullptr && ! core->isDead())
            sum += core->latencySamples();
    }
    return sum;
}

void RoutingMatrix::process (float* const* inputs, float* const* outputs, const HostBlock& block)
{
    processSamples (inputs, outputs, block);
}

void RoutingMatrix::process (double* const* inputs, double* const* outputs, const HostBlock& block)
{
    processSamples (inputs, outputs, block);
}

// Host-bound buses resolve to views that processSlice rewrites for each slice, so the returned
// reference describes the current slice only.
template <>
const BusChannels<double>& RoutingMatrix::busBuffer<double> (const RoutingBus& bus) const
{
    switch (bus.binding)
    {
        case RoutingBus::Binding::hostInput: return hostInDoubles;
        case RoutingBus::Binding::hostOutput: return hostOutDoubles;
        case RoutingBus::Binding::internal: break;
    }
    return bus.doubles;
}

template <>
const BusChannels<float>& RoutingMatrix::busBuffer<float> (const RoutingBus& bus) const
{
    switch (bus.binding)
    {
        case RoutingBus::Binding::hostInput: return hostInFloats;
        case RoutingBus::Binding::hostOutput: return hostOutFloats;
        case RoutingBus::Binding::internal: break;
    }
    return bus.floats;
}

template <typename Sample>
void RoutingMatrix::processSamples (Sample* const* inputs, Sample* const* outputs, const HostBlock& block)
{
    // Any count below 4 is treated as 2, so even a one-channel block must supply two valid
    // pointers. On a rejected block the outputs stay untouched.
    const int32_t hostChannels = block.channels >= 4 ? 4 : 2;
    if (block.frames <= 0 || inputs == nullptr || outputs == nullptr)
        return;
    for (int32_t c = 0; c < hostChannels; ++c)
        if (inputs[c] == nullptr || outputs[c] == nullptr)
            return;
    EventLock::Scoped hold (lock);
    if (closed || rows.empty())
        return;
    // Longer blocks than the buses hold run in slices: nothing is allocated here.
    for (int32_t offset = 0; offset < block.frames; offset += capacity)
    {
        // With a capacity of 512, a block of 1200 frames runs as 512, 512 and 176.
        const int32_t frames = std::min (capacity, block.frames - offset);
        if (soleCore != nullptr)
        {
            // On a two-channel host, entries 2 and 3 stay null; hostChannels tells the core how
            // many are present.
            const Sample* in[4] = {};
            Sample* out[4] = {};
            for (int32_t c = 0; c < hostChannels; ++c)
            {
                in[c] = inputs[c] + offset;
                out[c] = outputs[c] + offset;
            }
            soleCore->processBlock (in, out, frames, block.replacing, block.level, block.tempo, hostChannels);
        }
        else
            processSlice (inputs, outputs, offset, frames, block);
    }
}

template <typename Sample>
void RoutingMatrix::processSlice (Sample* const* inputs, Sample* const* outputs, int32_t offset, int32_t frames,
                                  const HostBlock& block)
{
    const bool isDouble = std::is_same_v<Sample, double>;
    const int32_t hostChannels = block.channels >= 4 ? 4 : 2;
    BusChannels<Sample> hostIn {};
    BusChannels<Sample> hostOut {};
    for (int32_t c = 0; c < busChannels; ++c)
    {
        if (c < hostChannels)
        {
            hostIn.channels[c] = inputs[c] + offset;
            hostOut.channels[c] = outputs[c] + offset;
        }
        else
        {
            // A two-channel host has no side pair: reads see zeros, writes go to scratch.
            hostIn.channels[c] = reinterpret_cast<Sample*> (sideScratch->channel (c - 2));
            // Reads and writes use separate scratch channels: channel 2 reads scratch 0 and writes
            // scratch 2, so side output never turns up as side input.
            hostOut.channels[c] = reinterpret_cast<Sample*> (sideScratch->channel (c));
            if (connectionsRun)
            {
                std::fill (hostIn.channels[c], hostIn.channels[c] + frames, Sample (0));
                std::fill (hostOut.channels[c], hostOut.channels[c] + frames, Sample (0));
            }
        }
    }
    if constexpr (isDouble)
    {
        hostInDoubles = hostIn;
        hostOutDoubles = hostOut;
    }
    else
    {
        hostInFloats = hostIn;
        hostOutFloats = hostOut;
    }
    for (const auto& cells : rows)
        for (const RoutingCell& c : cells)
        {
            ProcessingCore* core = c.entry->core.get();
            const BusChannels<Sample>& in = busBuffer<Sample> (*c.inputBus);
            const BusChannels<Sample>& out = busBuffer<Sample> (*c.outputBus);
            // For the host output's first writer the host decides per block whether to replace or
            // add; the other cells follow link's choice.
            const bool replace = c.hostReplacing ? block.replacing : c.replace;
            if (c.ghost || core == nullptr || core->isDead())
            {
                // The replacing writer of a bus leaves no stale samples there.
                if (replace)
                    zeroChannels (out.channels, 0, 1, frames);
                if (c.ghost && core != nullptr && ! core->isDead())
                    core->ghostTick (frames, block.tempo);
                continue;
            }
            // Connections must run before this cell's core, which reads the input bus they are
            // given as target.
            for (const ChannelConnection& connection : c.entry->connections)
            {
                if (connection.source == nullptr)
                    continue;
                const BusChannels<Sample>& source = busBuffer<Sample> (*connection.source);
                const RoutingCall call {&source, &in, frames, isDouble, hostChannels};
                connection.operation->function() (call);
            }
            core->processBlock (in.channels, out.channels, frames, replace, block.level, block.tempo, hostChannels);
        }
}
