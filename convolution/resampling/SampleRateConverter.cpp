/*
 * Converts a block of samples to another rate by running the stages of a rate plan one after
 * another as polyphase filters computed with FFTs. convert() puts silence ahead of the input. For
 * each stage it calls designStage, which finds or fills a filter slot, and then runStage, which
 * writes that slot's output buffer, the input of the next stage. The slots form a ring and double
 * as a cache for repeated rates, factors and lengths. A converted result lives in the last slot's
 * buffer, so a later conversion may overwrite or release it; without a plan the caller's own input
 * pointer comes back.
 */
#include "convolution/resampling/SampleRateConverter.h"

#include "foundation/Text.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;

// One stage of a plan of up/down pairs: up/down, or up alone (down 0).
struct PlanStage
{
    int32_t up = 0;
    int32_t down = 0;
};

// The plan's stages, those that raise the rate most first. The product, and
// so the ratio, is the plan's; but the rate between the stages never falls
// below the lower of the two ends, so that no middle stage cuts the band
// the output keeps (48 to 88.2 kHz listed as 3/5, 7/4, 7/4 passed through
// 28.8 kHz and lost everything above 11.5 kHz).
std::array<PlanStage, RatePlan::maxFactors> stagesRisingFirst (const RatePlan& plan)
{
    // Falling gains make the rate climb and then descend, so its lowest point is at one of the
    // ends. Plan 59 becomes 7/4, 7/4, 3/5 and runs through 48000, 84000, 147000 and 88200 Hz.
    std::array<PlanStage, RatePlan::maxFactors> stages {};
    size_t count = 0;
    for (int32_t i = 0; i < plan.count && i < RatePlan::maxFactors; i += 2)
    {
        const int32_t up = plan.factors[static_cast<uint32_t> (i)];
        const int32_t down = i + 1 < plan.count ? plan.factors[static_cast<uint32_t> (i + 1)] : 0;
        stages[count++] = PlanStage {up, down};
    }
    const auto gain = [] (const PlanStage& s) { return static_cast<double> (s.up) / std::max (s.down, 1); };
    // Only the filled entries are sorted; the rest keep up 0, which stagesOfPlan skips. The stable
    // sort leaves stages of equal gain in plan order.
    std::stable_sort (stages.begin(), stages.begin() + static_cast<std::ptrdiff_t> (count),
                      [&] (const PlanStage& a, const PlanStage& b) { return gain (a) > gain (b); });
    return stages;
}

int fftOrderOf (int64_t size)
{
    int order = 0;
    while ((int64_t (1) << order) < size)
        ++order;
    return order;
}

// The Blackman window over N - 1 intervals, raised to the 11th power.
double windowPower11 (int64_t j, int64_t filterLength)
{
    // filterLength must be at least 2, or span is zero; shorter filters belong to silent slots,
    // for which no prototype is designed.
    const double span = static_cast<double> (filterLength - 1);
    const double w = 0.42 - 0.5 * std::cos (2.0 * pi * static_cast<double> (j) / span)
                     + 0.08 * std::cos (4.0 * pi * static_cast<double> (j) / span);
    double power = w;
    for (int i = 0; i < 10; ++i)
        power *= w;
    return power;
}

// The windowed-sinc prototype, symmetric around c = N/2 - 1 with
// 2 (N/2) - 1 non-zero taps. Its cut-off lies at the lower of the two
// Nyquist rates of the stage; interpolating stages carry the gain U.
void designPrototype (int16_t mode, int64_t up, int64_t down, int64_t n, double* h)
{
    // For n = 8 the centre is 3: taps 0 to 2 are computed, 4 to 6 mirror them and 7 stays zero.
    // The loop stops short of the centre, where the sinc would be 0/0, and its limit is set
    // separately.
    const int64_t half = n / 2;
    const int64_t centre = half - 1;
    std::fill (h, h + n, 0.0);
    for (int64_t j = 0; j < centre; ++j)
    {
        const double m = static_cast<double> (j - centre);
        if (mode == stageDecimate)
            h[j] = std::sin (pi * m / static_cast<double> (down)) / (pi * m);
        else if (mode == stageResample && down >= up)
            h[j] = static_cast<double> (up) * std::sin (pi * m / static_cast<double> (down)) / (pi * m);
        else
            h[j] = static_cast<double> (up) * std::sin (pi * m / static_cast<double> (up)) / (pi * m);
    }
    if (mode == stageDecimate)
        h[centre] = 1.0 / static_cast<double> (down);
    else if (mode == stageResample && down >= up)
        h[centre] = static_cast<double> (up) / static_cast<double> (down);
    else
        h[centre] = 1.0;

    for (int64_t j = 0; j <= half; ++j)
        h[j] *= windowPower11 (j, n);
    // The window peaks at (n - 1) / 2, not at the centre tap, so windowing both sides would leave
    // them unequal. Mirroring afterwards makes the taps exactly symmetric.
    for (int64_t k = 0; k <= half - 2; ++k)
        h[half + k] = h[half - 2 - k];
    for (int64_t j = 2 * half - 1; j < n; ++j)
        h[j] = 0.0;
}

// A stage's output samples for length inputs (integer divisions, as designed).
int64_t stageOutputLength (int16_t mode, int64_t up, int64_t down, int64_t length)
{
    // Must agree with designSizes, since convertedLength predicts from here what convert will
    // deliver. The product comes before the division: 10 samples at 7/4 give 70 / 4 = 17.
    switch (mode)
    {
    case stageInterpolate:
        return up * length;
    case stageDecimate:
        return length / down;
    default:
        return up * length / down;
    }
}

// The stages of a plan in the order they run: mode, up and down each.
struct RunStage
{
    int16_t mode = stageInterpolate;
    int32_t up = 1;
    int32_t down = 1;
};

std::vector<RunStage> stagesOfPlan (const RatePlan& plan)
{
    // convert and convertedLength both take their stages from here. They need the same order,
    // because each stage may round its length down.
    std::vector<RunStage> run;
    if (plan.flag == 0)
        run.push_back ({ stageDecimate, 1, plan.factors[0] });
    else
        for (const PlanStage& stage : stagesRisingFirst (plan))
            if (stage.up > 0)
                run.push_back ({ stage.down > 0 ? stageResample : stageInterpolate, stage.up, std::max (stage.down, 1) });
    return run;
}

[[noreturn]] void failTooLong (int64_t samples)
{
    const Text message = Text ("Rate conversion too long: ") + Text (std::to_string (samples)) + " samples";
    logError (message, 1);
    throw message;
}

} // namespace

SampleRateConverter::SampleRateConverter (CountedRef<MemoryPool> poolToUse, CountedRef<RatePlanTable> table)
    : planTable (std::move (table)), pool (std::move (poolToUse))
{
    slots.create (slotCount);
}

SampleRateConverter::~SampleRateConverter()
{
    for (int32_t i = 0; i < slotCount; ++i)
        clearSlot (i);
}

const double* SampleRateConverter::convert (const double* input, int32_t length, int32_t& outLength, double rate,
                                            double& targetRate, int16_t planIndex)
{
    // A negative index asks the table to choose; any other is used as given once it passes the
    // range check, without comparing its rates.
    int32_t index = planIndex;
    if (index < 0 && planTable)
        index = planTable->findNearest (rate, targetRate);
    if (index < 0 || ! planTable || ! planTable->isValidIndex (index))
    {
        outLength = length;
        return input;
    }

    const RatePlan& plan = planTable->plan (index);
    // The lead-in's silence, then the input.
    const int64_t leadIn = leadInFrames (rate, rate * plan.ratio);
    const int64_t paddedLength = leadIn + std::max (length, 0);
    if (paddedLength > maxStageSamples)
        failTooLong (paddedLength);
    // The buffer grows but does not shrink, so it may be longer than needed and hold old samples;
    // the lead-in is therefore zeroed each time.
    if (leadInInput.isEmpty() || leadInInput.count() < paddedLength)
    {
        leadInInput.release();
        leadInInput.allocate (pool, poolDoubles, paddedLength, "SRC lead-in");
    }
    double* padded = leadInInput.doubles();
    std::fill (padded, padded + leadIn, 0.0);
    if (length > 0)
        std::copy (input, input + length, padded + leadIn);
    const double* current = padded;
    auto currentLength = static_cast<int32_t> (paddedLength);
    double currentRate = rate;
    auto runOne = [&] (int16_t mode, int32_t up, int32_t down) {
        // designStage comes first, as it may clear and resize the slot that runStage then fills.
        // The slot's own length and rate feed the next stage, so rounding carries through.
        const int32_t slot = designStage (mode, currentRate, up, down, currentLength);
        runStage (slot, current);
        const FilterSlot& done = slots[static_cast<uint32_t> (slot)];
        current = done.output.doubles();
        currentLength = done.outputLength;
        currentRate = done.outputRate;
    };

    for (const RunStage& stage : stagesOfPlan (plan))
        runOne (stage.mode, stage.up, stage.down);

    // The length includes the converted lead-in. The rate is the one the stages really gave, which
    // can differ from the one asked for when a listed plan was merely close.
    outLength = currentLength;
    targetRate = currentRate;
    return current;
}

int32_t SampleRateConverter::leadInFrames (double inputRate, double outputRate)
{
    if (!(inputRate > 0.0) || !(outputRate > 0.0))
        return 0;
    const double lower = std::min (inputRate, outputRate);
    // Scales the lead-in to input frames: 96000 to 48000 Hz takes twice leadInAtLowerRate, while
    // going up takes it once. Subtracting 1e-9 keeps a rounding error just above a whole number
    // from adding a frame.
    return static_cast<int32_t> (std::ceil (leadInAtLowerRate * inputRate / lower - 1e-9));
}

int64_t SampleRateConverter::convertedLength (int32_t length, double rate, int16_t planIndex) const
{
    // Unlike in convert, a negative index is not looked up here, so the caller must pass the index
    // that the conversion will use.
    if (!planTable || !planTable->isValidIndex (planIndex))
        return length;
    const RatePlan& plan = planTable->plan (planIndex);
    int64_t current = leadInFrames (rate, rate * plan.ratio) + std::max (length, 0);
    for (const RunStage& stage : stagesOfPlan (plan))
        current = stageOutputLength (stage.mode, stage.up, stage.down, current);
    return current;
}

int32_t SampleRateConverter::designStage (int16_t mode, double rate, int32_t up, int32_t down, int32_t length)
{
    for (int32_t i = 0; i < slotCount; ++i)
    {
        const FilterSlot& slot = slots[static_cast<uint32_t> (i)];
        if (slot.valid != 0 && slot.mode == mode && slot.rate == rate && slot.up == up && slot.down == down
            && slot.length == length)
        {
            // Moves the ring past the slot in use. With more than one slot, a design for the next
            // stage then does not clear the buffer that holds its input.
            nextSlot = static_cast<int16_t> ((i + 1) % slotCount);
            return i;
        }
    }

    const int32_t chosen = nextSlot;
    nextSlot = static_cast<int16_t> ((chosen + 1) % slotCount);
    // clearSlot marks the slot invalid, and valid is set again only after the last design step, so
    // a slot whose design throws is not matched later.
    clearSlot (chosen);
    FilterSlot& slot = slots[static_cast<uint32_t> (chosen)];
    slot.mode = mode;
    slot.rate = rate;
    slot.up = up;
    slot.down = down;
    slot.length = std::max (length, 0);
    designSizes (slot);
    allocateBuffers (slot);
    designPhaseFilters (slot);
    slot.valid = 1;
    ++designs;
    if (logEnabled (5))
        logLine (Text ("SampleRateConverter designs mode ") + Text (static_cast<int32_t> (mode)) + " up "
                     + Text (up) + " down " + Text (down) + " length " + Text (slot.length),
                 0, 5);
    return chosen;
}

// Sizes in 64 bits, checked against the caps before anything is allocated.
void SampleRateConverter::designSizes (FilterSlot& slot) const
{
    if (slot.up < 1 || slot.down < 1 || slot.up > maxStageFactor || slot.down > maxStageFactor
        || slot.mode < stageInterpolate || slot.mode > stageResample)
        throw Text ("Rate conversion stage factors out of range");

    const int64_t up = slot.up;
    const int64_t down = slot.down;
    const int64_t length = slot.length;
    int64_t factor = 0, filterLength = 0, outputLength = 0, upsampledLength = 0;
    switch (slot.mode)
    {
        case stageInterpolate:
            factor = up;
            filterLength = std::min (maxTapsPerPhase * up, up * length);
            outputLength = up * length;
            slot.outputRate = slot.rate * static_cast<double> (up);
            break;
        case stageDecimate:
            factor = down;
            filterLength = std::min (length, maxTapsPerPhase * down);
            outputLength = length / down;
            slot.outputRate = slot.rate / static_cast<double> (down);
            break;
        default:
            factor = up;
            filterLength = std::min (maxTapsPerPhase * up, up * length);
            upsampledLength = up * length;
            outputLength = upsampledLength / down;
            slot.outputRate = slot.rate * static_cast<double> (up) / static_cast<double> (down);
            break;
    }
    const int64_t taps = filterLength / factor;
    // A full convolution of n values with T taps has n + T - 1 values. Decimation filters samples
    // already gathered at the output rate, so there n is outputLength.
    const int64_t filteredLength = taps + (slot.mode == stageDecimate ? outputLength : length) - 1;
    if (outputLength > maxStageSamples)
        failTooLong (outputLength);
    if (upsampledLength > maxStageSamples)
        failTooLong (upsampledLength);
    if (filteredLength > maxStageSamples)
        failTooLong (filteredLength);

    // Splits the filter's delay into whole steps and a rest: filterLength 12 and factor 3 give
    // centre 5, delay 1 and phaseOffset 2.
    const int64_t centre = filterLength / 2 - 1;
    const int64_t tapsUsed = slot.mode == stageDecimate ? taps - 1 : taps;
    // Without a usable tap or an output sample the stage is silent: it gets no FFT and yields
    // zeros. Decimation uses one tap fewer, so it needs at least 2 per phase.
    slot.isSilent = filterLength < 2 || tapsUsed < 1 || outputLength < 1;
    slot.factor = static_cast<int32_t> (factor);
    slot.filterLength = static_cast<int32_t> (filterLength);
    slot.outputLength = static_cast<int32_t> (outputLength);
    slot.upsampledLength = static_cast<int32_t> (upsampledLength);
    slot.taps = static_cast<int32_t> (taps);
    slot.delay = slot.isSilent ? 0 : static_cast<int32_t> (centre / factor);
    slot.phaseOffset = slot.isSilent ? 0 : static_cast<int32_t> (centre % factor);
    // A block of T values and T taps give 2T - 1 results; 4 taps give 7, so an FFT of 8 points
    // does not wrap round.
    slot.fftSize = slot.isSilent ? 0 : nextPowerOfTwo (static_cast<int32_t> (2 * taps - 1)); // taps are capped per phase
    slot.filteredLength = slot.isSilent ? 0 : static_cast<int32_t> (filteredLength);
}

void SampleRateConverter::allocateBuffers (FilterSlot& slot)
{
    // At least one value is requested, so that a stage with no output samples still has a buffer
    // to hand on.
    slot.output.allocate (pool, poolDoubles, std::max (slot.outputLength, 1), "SRC output");
    if (slot.isSilent)
        return;
    slot.fft = dsp::FftSpec::create (fftOrderOf (slot.fftSize));
    if (! slot.fft)
        throw Text ("Rate conversion FFT plan failed");
    slot.fftWork.allocateBytes (pool, static_cast<int64_t> (slot.fft->workBufferBytes()), "SRC fft work");
    slot.work.allocate (pool, poolDoubles, slot.fftSize, "SRC work");
    slot.filtered.allocate (pool, poolDoubles, slot.filteredLength, "SRC filtered");
    if (slot.mode == stageDecimate)
        slot.gathered.allocate (pool, poolDoubles, slot.outputLength, "SRC gathered");
    slot.phaseSpectra.create (static_cast<uint32_t> (slot.factor));
    for (uint32_t p = 0; p < slot.phaseSpectra.size(); ++p)
        slot.phaseSpectra[p].allocate (pool, poolDoubles, slot.fftSize, "SRC phase");
}

// Splits the prototype into F phase filters and stores their spectra.
void SampleRateConverter::designPhaseFilters (FilterSlot& slot)
{
    if (slot.isSilent)
        return;
    PoolBuffer prototype;
    prototype.allocate (pool, poolDoubles, slot.filterLength, "SRC prototype");
    double* h = prototype.doubles();
    designPrototype (slot.mode, slot.up, slot.down, slot.filterLength, h);

    const int64_t factor = slot.factor;
    const int64_t taps = slot.mode == stageDecimate ? slot.taps - 1 : slot.taps; // decimation drops the last tap
    for (int64_t p = 0; p < factor; ++p)
    {
        double* spectrum = slot.phaseSpectra[static_cast<uint32_t> (p)].doubles();
        // With phaseOffset 2 and factor 3, phase 0 takes taps 2, 5, 8 and so on, among them the
        // centre tap 5. Resampling keeps p itself, since runResampling derives phase numbers from
        // output positions.
        const int64_t first = slot.mode == stageResample ? p : (slot.phaseOffset + p) % factor;
        for (int64_t k = 0; k < taps; ++k)
            spectrum[k] = h[first + k * factor];
        slot.fft->forward (spectrum, slot.fftWork.data());
    }
}

void SampleRateConverter::clearSlot (int32_t slotIndex)
{
    FilterSlot& slot = slots[static_cast<uint32_t> (slotIndex)];
    slot.valid = 0;
    slot.phaseSpectra.destroy();
    slot.filtered.release();
    slot.work.release();
    slot.gathered.release();
    slot.output.release();
    slot.fftWork.release();
    slot.fft.reset();
    slot.isSilent = false;
}

// Convolves all n input values with one phase filter into slot.filtered
// (n + T - 1 values), T values per FFT block.
void SampleRateConverter::overlapAddFilter (FilterSlot& slot, int32_t n, const double* input, const double* phaseSpectrum)
{
    const int64_t taps = slot.taps;
    const int64_t fftSize = slot.fftSize;
    double* filtered = slot.filtered.doubles();
    double* block = slot.work.doubles();
    // Blocks add into this buffer, so it must start at zero. That also wipes the previous phase's
    // result, which the caller must have used by then.
    std::fill (filtered, filtered + slot.filteredLength, 0.0);
    // With 4 taps and 10 values the blocks start at 0, 4 and 8 and hold 4, 4 and 2 values. They
    // add 7, 7 and 5 results, each tail overlapping the next block's head, and end at 13 = 10 + 4
    // - 1.
    for (int64_t start = 0; start < n; start += taps)
    {
        const int64_t count = std::min (taps, static_cast<int64_t> (n) - start);
        std::memcpy (block, input + start, static_cast<size_t> (count) * sizeof (double));
        // The zeros leave room for the tail; without them the circular convolution would fold it
        // back onto the block's start.
        std::fill (block + count, block + fftSize, 0.0);
        slot.fft->forward (block, slot.fftWork.data());
        dsp::multiplySpectraInPlace (phaseSpectrum, block, static_cast<int> (fftSize));
        slot.fft->inverse (block, slot.fftWork.data());
        dsp::addVectors (block, filtered + start, static_cast<int> (count + taps - 1));
    }
}

void SampleRateConverter::runStage (int32_t slotIndex, const double* input)
{
    FilterSlot& slot = slots[static_cast<uint32_t> (slotIndex)];
    // A silent slot has neither spectra nor an FFT, so the filter routines must not be entered.
    if (slot.isSilent)
    {
        std::fill (slot.output.doubles(), slot.output.doubles() + slot.output.count(), 0.0);
        return;
    }
    switch (slot.mode)
    {
        case stageInterpolate: runInterpolation (slot, input); break;
        case stageDecimate: runDecimation (slot, input); break;
        default: runResampling (slot, input); break;
    }
}

// Phase i fills the output positions ((A + i) mod U) + kU.
void SampleRateConverter::runInterpolation (FilterSlot& slot, const double* input)
{
    const int64_t up = slot.up;
    const int64_t length = slot.length;
    double* output = slot.output.doubles();
    const double* filtered = slot.filtered.doubles() + slot.delay;
    for (int64_t i = 0; i < up; ++i)
    {
        overlapAddFilter (slot, slot.length, input, slot.phaseSpectra[static_cast<uint32_t> (i)].doubles());
        // With U = 3 and A = 2 the phases fill positions 2, 0 and 1. Each output is written
        // exactly once, so nothing needs clearing first.
        const int64_t position = (slot.phaseOffset + i) % up;
        for (int64_t k = 0; k < length; ++k)
            output[position + k * up] = filtered[k];
    }
}

// Phase filter i (taps h[r + kD], r = (A + i) mod D) takes the input
// samples D - 1 - r + jD, so that every phase lines up on the same output
// instant; the sum over the phases is the full decimating filter. The last
// output value stays 0.
void SampleRateConverter::runDecimation (FilterSlot& slot, const double* input)
{
    const int64_t down = slot.down;
    const int64_t outputLength = slot.outputLength;
    double* output = slot.output.doubles();
    double* gathered = slot.gathered.doubles();
    const double* filtered = slot.filtered.doubles() + slot.delay;
    // Here the phases accumulate, unlike in the other two modes, so the output must start at zero.
    std::fill (output, output + outputLength, 0.0);
    for (int64_t i = 0; i < down; ++i)
    {
        // With D = 3 and A = 2 the phases start at inputs 0, 2 and 1. The highest index read is
        // outputLength x D - 1, which is inside the input because outputLength is length / D
        // rounded down.
        const int64_t first = down - 1 - (slot.phaseOffset + i) % down;
        for (int64_t j = 0; j < outputLength; ++j)
            gathered[j] = input[first + j * down];
        overlapAddFilter (slot, slot.outputLength, gathered, slot.phaseSpectra[static_cast<uint32_t> (i)].doubles());
        for (int64_t j = 0; j + 1 < outputLength; ++j)
            output[j] += filtered[j];
    }
}

// Output t takes phase ((t + 1) D - 1) mod U at input position
// ((t + 1) D - 1) / U; the positions of one phase repeat every U/g outputs
// and D/g inputs (g = gcd (U, D)).
void SampleRateConverter::runResampling (FilterSlot& slot, const double* input)
{
    const int64_t up = slot.up;
    const int64_t down = slot.down;
    const int64_t outputLength = slot.outputLength;
    const int64_t divisor = std::gcd (up, down);
    const int64_t outputPeriod = up / divisor;
    const int64_t inputStep = down / divisor;
    double* output = slot.output.doubles();
    const double* filtered = slot.filtered.doubles() + slot.delay;
    for (int64_t i = 0; i < up; ++i)
    {
        // One period is enough to find the phase, as the pattern then repeats. For 2/3, outputs 0,
        // 1 and 2 fall on upsampled positions 2, 5 and 8: phases 0, 1, 0 at inputs 1, 2, 4.
        int64_t firstOutput = -1;
        for (int64_t t = 0; t < std::min (outputPeriod, outputLength) && firstOutput < 0; ++t)
            if (((t + 1) * down - 1) % up == i)
                firstOutput = t;
        // Happens when the factors share a divisor, as for phases 0 and 2 of 4/2, or when the
        // output is shorter than a period; skipping saves the FFTs.
        if (firstOutput < 0)
            continue; // no output position uses this phase
        overlapAddFilter (slot, slot.length, input, slot.phaseSpectra[static_cast<uint32_t> (i)].doubles());
        int64_t position = ((firstOutput + 1) * down - 1) / up;
        // Each output belongs to one phase, so together the phases fill the buffer without
        // clearing. position stays below length, because outputLength x D is at most U x length.
        for (int64_t t = firstOutput; t < outputLength; t += outputPeriod, position += inputStep)
            output[t] = filtered[position];
    }
}
