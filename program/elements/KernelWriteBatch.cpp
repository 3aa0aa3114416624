/*
 * Keeps an ordered list of whole-buffer operations and, apart from it, a list of kernel slots,
 * both in vectors sized once in the constructor. The three typed add calls wrap their argument and
 * meet in add(), which stores it or, when the list is full, runs the backlog first. run() plays
 * the list back without emptying it, so clear() has to come before the next recording.
 */
#include "program/elements/KernelWriteBatch.h"

#include "foundation/WorkTally.h"

#include <algorithm>

// At least one operation fits, so add() has an entry to write to even when capacity is given as 0
// or less.
KernelWriteBatch::KernelWriteBatch (int32_t kernelSlots, int32_t capacity)
    : operations (static_cast<size_t> (std::max (capacity, int32_t (1)))),
      kernels (static_cast<size_t> (std::max (kernelSlots, int32_t (0))), -1)
{
}

void KernelWriteBatch::addMix (const Mix& mix)
{
    add (Operation (mix));
}

void KernelWriteBatch::addCopy (const Copy& copy)
{
    add (Operation (copy));
}

void KernelWriteBatch::addWindow (const Window& window)
{
    add (Operation (window));
}

void KernelWriteBatch::add (const Operation& operation)
{
    if (used == capacity())
    {
        // Full: what was recorded runs now, then this one, so the order holds.
        run();
        used = 0;
        runOne (operation);
        return;
    }
    operations[static_cast<size_t> (used++)] = operation;
}

void KernelWriteBatch::addKernel (int32_t slotIndex)
{
    if (slotIndex < 0 || static_cast<size_t> (slotIndex) >= kernels.size())
        return;
    for (int32_t i = 0; i < kernelsUsed; ++i)
        if (kernels[static_cast<size_t> (i)] == slotIndex)
            return;
    // Cannot overrun: kernels has one entry per slot, and the checks above let each slot in once.
    kernels[static_cast<size_t> (kernelsUsed++)] = slotIndex;
}

void KernelWriteBatch::run()
{
    for (int32_t i = 0; i < used; ++i)
        runOne (operations[static_cast<size_t> (i)]);
}

void KernelWriteBatch::runOne (const Operation& operation)
{
    switch (operation.kind)
    {
        case Kind::mix:
        {
            const Mix& m = operation.mix;
            m.mix (m.device, m.settled, m.selected, m.pan, m.parameters, m.samples, m.childCount, m.left, m.right,
                   m.sourceLefts, m.sourceRights);
            // Both sides count: 512 samples add 1024, and a negative length adds 0 instead of
            // wrapping to a huge unsigned number.
            WorkTally::countKernelSamplesWritten (2 * static_cast<uint64_t> (std::max (m.samples, int32_t (0))));
            break;
        }
        case Kind::copy:
        {
            const Copy& c = operation.copy;
            c.copy (c.device, c.intoLeft, c.fromLeft, c.samples, false, 0, false);
            c.copy (c.device, c.intoRight, c.fromRight, c.samples, false, 0, false);
            WorkTally::countKernelSamplesWritten (2 * static_cast<uint64_t> (std::max (c.samples, int32_t (0))));
            break;
        }
        case Kind::window:
        {
            const Window& w = operation.window;
            w.window (w.device, w.samples, w.left, w.right, w.gainCount, w.gains, w.windowCount, w.windowTable);
            WorkTally::countKernelSamplesWritten (2 * static_cast<uint64_t> (std::max (w.samples, int32_t (0))));
            break;
        }
    }
}

void KernelWriteBatch::clear()
{
    used = 0;
    kernelsUsed = 0;
}
