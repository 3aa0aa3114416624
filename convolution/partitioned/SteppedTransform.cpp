#include "convolution/partitioned/SteppedTransform.h"

#include <cmath>
#include <cstring>
#include <memory>

SteppedTransform::SteppedTransform (const CountedRef<MemoryPool>& pool, const CountedRef<FftPlan>& plan)
    : wholePlan (plan)
    , values (plan->size () / 2)
    , quarter (plan->size () / 2 / radix)
{
    quarterPlan = makeCounted<FftPlan> (pool);
    quarterPlan->init (plan->size () / radix);
    rows.resize (pool, 2 * values);
    gathered.resize (pool, 2 * quarter);
    twiddles.resize (pool, 2 * (radix - 1) * quarter);
    // exp(-2 pi i r k / M) for r = 1..3, k < M / 4, in long double: the
    // table's own rounding stays below the transforms'.
    const long double turn = -2.0L * 3.14159265358979323846264338327950288L / static_cast<long double> (values);
    double* table = twiddles.data ();
    for (int32_t r = 1; r < radix; ++r)
        for (int32_t k = 0; k < quarter; ++k)
        {
            const long double angle = turn * static_cast<long double> (r) * static_cast<long double> (k);
            double* entry = table + 2 * ((r - 1) * quarter + k);
            entry[0] = static_cast<double> (std::cos (angle));
            entry[1] = static_cast<double> (std::sin (angle));
        }
}

bool SteppedTransform::suits (int32_t transformSize)
{
    // The pair pass of the split layout runs from 32 points on; the quarter
    // has the layer's complex transforms from 2048 points on.
    if (transformSize < 2048 * radix)
        return false;
    const std::unique_ptr<dsp::FftSpec> quarterSpec = dsp::FftSpec::create (
        static_cast<int> (std::log2 (static_cast<double> (transformSize / radix)) + 0.5), dsp::FftSpec::Forms::inPlace);
    return quarterSpec != nullptr && quarterSpec->hasComplexTransforms ();
}

int64_t SteppedTransform::poolBytes () const
{
    return rows.poolBytes () + gathered.poolBytes () + twiddles.poolBytes () + quarterPlan->poolBytes ();
}

void SteppedTransform::begin (SpectrumBuffer& buffer, Direction direction)
{
    finish ();
    target = &buffer;
    way = direction;
    nextStep = 0;
    step ();
}

void SteppedTransform::finish ()
{
    while (busy ())
        step ();
}

bool SteppedTransform::step ()
{
    if (target == nullptr)
        return false;
    const int32_t index = nextStep++;
    if (way == Direction::toSpectrum)
        forwardStep (index);
    else
        inverseStep (index);
    if (nextStep < stepsPerTransform)
        return false;
    if (way == Direction::toSpectrum)
        target->markSpectrum ();
    else
        target->markSamples ();
    target = nullptr;
    return true;
}

// Steps 0-3: the partial transform of every fourth value from r on, times
// its twiddles; 4-5: the butterflies over halves of the bins; 6: the pair
// pass into the buffer.
void SteppedTransform::forwardStep (int32_t index)
{
    double* const data = target->data ();
    if (index == 0) // the upper half of the block is silence (SpectrumBuffer::toSpectrum)
        std::memset (data + values, 0, static_cast<size_t> (values) * sizeof (double));
    if (index < radix)
        subTransform (index, data, rows.data (), false);
    else if (index < radix + combineSteps)
    {
        const int32_t part = index - radix;
        butterflies (rows.data (), part * quarter / combineSteps, (part + 1) * quarter / combineSteps, false);
    }
    else
        wholePlan->spec ()->splitPassForward (rows.data (), data);
}

// Step 0: the pair pass out of the buffer; 1-4: the partial inverse
// transforms into the buffer, times their twiddles; 5-6: the butterflies.
void SteppedTransform::inverseStep (int32_t index)
{
    double* const data = target->data ();
    if (index == 0)
        wholePlan->spec ()->splitPassInverse (data, rows.data ());
    else if (index <= radix)
        subTransform (index - 1, rows.data (), data, true);
    else
    {
        const int32_t part = index - radix - 1;
        butterflies (data, part * quarter / combineSteps, (part + 1) * quarter / combineSteps, true);
    }
}

// Gathers complex values r, r + 4, r + 8, ... of source, transforms them
// into row r of destination and turns row r by its twiddles (conjugate
// for the inverse).
void SteppedTransform::subTransform (int32_t r, const double* source, double* destination, bool inverse)
{
    double* const line = gathered.data ();
    for (int32_t s = 0; s < quarter; ++s)
    {
        const double* value = source + 2 * (r + radix * s);
        line[2 * s] = value[0];
        line[2 * s + 1] = value[1];
    }
    double* const row = destination + 2 * r * quarter;
    if (inverse)
        quarterPlan->spec ()->complexInverse (line, row);
    else
        quarterPlan->spec ()->complexForward (line, row);
    if (r == 0)
        return;
    const double* const turn = twiddles.data () + 2 * (r - 1) * quarter;
    const double sign = inverse ? -1.0 : 1.0;
    for (int32_t k = 0; k < quarter; ++k)
    {
        const double re = row[2 * k];
        const double im = row[2 * k + 1];
        const double c = turn[2 * k];
        const double s = sign * turn[2 * k + 1];
        row[2 * k] = re * c - im * s;
        row[2 * k + 1] = re * s + im * c;
    }
}

// Bin k + q * M/4 of the whole transform from bin k of the four rows: a
// transform of 4 values (exp(-2 pi i / 4) = -i forward, +i inverse), in
// place.
void SteppedTransform::butterflies (double* data, int32_t from, int32_t to, bool inverse) const
{
    const int32_t stride = 2 * quarter;
    for (int32_t k = from; k < to; ++k)
    {
        double* const a0 = data + 2 * k;
        double* const a1 = a0 + stride;
        double* const a2 = a1 + stride;
        double* const a3 = a2 + stride;
        const double t0r = a0[0] + a2[0], t0i = a0[1] + a2[1];
        const double t1r = a0[0] - a2[0], t1i = a0[1] - a2[1];
        const double t2r = a1[0] + a3[0], t2i = a1[1] + a3[1];
        const double t3r = a1[0] - a3[0], t3i = a1[1] - a3[1];
        a0[0] = t0r + t2r;
        a0[1] = t0i + t2i;
        a2[0] = t0r - t2r;
        a2[1] = t0i - t2i;
        if (!inverse)
        {
            a1[0] = t1r + t3i; // t1 - i t3
            a1[1] = t1i - t3r;
            a3[0] = t1r - t3i; // t1 + i t3
            a3[1] = t1i + t3r;
        }
        else
        {
            a1[0] = t1r - t3i; // t1 + i t3
            a1[1] = t1i + t3r;
            a3[0] = t1r + t3i; // t1 - i t3
            a3[1] = t1i - t3r;
        }
    }
}
