/*
 * Holds the two-input modulation formulas as stateless functions behind one table of keys, handed
 * out as a span. Inputs are nominally -1..1. Some formulas work on them directly; others map them
 * to 0..1 with bipolarToUnit, compute there, and return through bipolarOut. The shape state in the
 * common signature is ignored throughout, so a result depends on a and b alone.
 */
#include "program/modulation/TwoInputFormulas.h"

#include "convolution/kernels/TimeDomainKernels.h"
#include "foundation/LevelCurves.h"

#include <array>
#include <cmath>

namespace
{

constexpr double pi = 3.141592653589793;
constexpr double inverseSilenceDb = 0.005191029900332226;  // the double nearest to 1 / 192.64
constexpr double minus96DbGain = 1.5275660582380732e-05;    // 10^(-96.32 / 20)

// Maps 0..1 back to -1..1, so 0.75 becomes 0.5. Flushing on both sides keeps denormals out of the
// scaling and out of the result.
double bipolarOut (double y) { return flushedToZero (flushedToZero (y) * 2.0 - 1.0); }
double powerOfTen (double y) { return std::pow (10.0, y); }
double levelDb (double x) { return ampToDb (x); } // 20 log10 x, floored at silenceDb

// The formulas that could divide zero by zero read 0 / 0 as 0: the value
// they have along the line of a zero numerator, so the curve stays continuous
// from that side. Any other division is the plain one (x / 0 is infinite
// and the evaluator clamps it).
double divide (double numerator, double denominator)
{
    return (numerator == 0.0 && denominator == 0.0) ? 0.0 : numerator / denominator;
}

// Replaces a divisor of exactly 1 by 0, as the gain-pad curves do.
double oneAsZero (double value) { return value == 1.0 ? 0.0 : value; }

// Peaks at 1 for s = 0.5 and at -1 for s = -0.5, and crosses zero at -1, 0 and 1. It does not
// repeat beyond that: s = 2 gives -2.
double triangleOfSum (double s)
{
    if (s > 0.5)
        return (1.0 - s) * 2.0;
    if (s < -0.5)
        return (s + 1.0) * -2.0;
    return s * 2.0;
}

double diode (double d) { return d < 0.0 ? 0.0 : d; }

double dbOfA (double a, double, const ShapeState*)
{
    // Places -192.64 dB at 0 and 0 dB at 1. For a = 0 the level is about -6.02 dB, y is about
    // 0.969 and the output about 0.937.
    const double y = (levelDb (bipolarToUnit (a)) + 192.64) * inverseSilenceDb;
    return bipolarOut (y);
}

// Equal inputs above -1 give 1; a = -0.5 with b = 0 is 0.25 / 0.5, which comes out as 0.
double unipolarRatio (double a, double b, const ShapeState*) { return bipolarOut (divide (bipolarToUnit (a), bipolarToUnit (b))); }

// Bends the positive half of a by an amount set by b and leaves the negative half alone. The ends
// are fixed: at a = 0 the power equals c and m is -1, giving 0; at a = 1 both m and e are 0,
// giving 1. The halves therefore meet at zero. With b = 1 the range is 0 dB, k is 0 and c is 1, so
// the curve is the straight line a.
double bipolarLogSemilin (double a, double b, const ShapeState*)
{
    if (a < 0.0)
        return a;
    const double rangeDb = -levelDb (bipolarToUnit (b));
    const double half = rangeDb * 0.5;
    // The halved decibel figure is itself read as an amplitude here; this only shapes the bend and
    // is not a level of the signal.
    const double halfDb = levelDb (half);
    const double k = halfDb * rangeDb * -0.05;
    const double m = std::fabs (a) - 1.0;
    const double c = powerOfTen (flushedToZero (k) / 20.0);
    const double e = flushedToZero (-(m * k));
    return powerOfTen (e / 20.0) + c * m;
}

double firstInput (double a, double, const ShapeState*) { return a; }
// The offsets cancel, leaving the level difference divided by 96.32 dB. Inputs 1 and 0 differ by
// about 6.02 dB and give about 0.0625.
double dbDifference (double a, double b, const ShapeState*) { return dbOfA (a, 0.0, nullptr) - dbOfA (b, 0.0, nullptr); }
double scaleDbAToB (double a, double b, const ShapeState*)
{
    // Runs from -192.64 dB at b = -1 to 0 dB at b = 1. Input a then fades that level out, so a = 1
    // gives full gain whatever b is.
    const double level = -192.64 - bipolarToUnit (b) * -192.64;
    const double t = flushedToZero (level - bipolarToUnit (a) * level);
    return bipolarOut (powerOfTen (t / 20.0));
}
double sum (double a, double b, const ShapeState*) { return a + b; }
double difference (double a, double b, const ShapeState*) { return a - b; }
double mean (double a, double b, const ShapeState*) { return (a + b) * 0.5; }
double halfAPlusB (double a, double b, const ShapeState*) { return a * 0.5 + b; }
double quarterAPlusHalfB (double a, double b, const ShapeState*) { return a * 0.25 + b * 0.5; }
// The factor is slightly below one third, so a = b = 1 falls just short of 1.
double aPlusTwoBThirds (double a, double b, const ShapeState*) { return (b * 2.0 + a) * 0.33333333333333; }
double product (double a, double b, const ShapeState*) { return a * b; }
double negativeProduct (double a, double b, const ShapeState*) { return -(a * b); }
double aTimesTenPowB (double a, double b, const ShapeState*) { return powerOfTen (b) * a; }
double absoluteSum (double a, double b, const ShapeState*) { return std::fabs (a + b); }
double absoluteDifference (double a, double b, const ShapeState*) { return std::fabs (a - b); }
double minimum (double a, double b, const ShapeState*) { return b > a ? a : b; }
double maximum (double a, double b, const ShapeState*) { return a > b ? a : b; }
double quantizeBToA (double a, double b, const ShapeState*)
{
    // a = 0.25 gives 4 steps; b = 0.2 is 0.6 on the unit scale, 2.4 floors to 2, and 2 / 4 comes
    // out as 0. From a = 0 up to 1/16 there are no steps, and the 0 / 0 rule gives -1. A negative
    // a makes both floors negative, so b rounds up instead: -4 steps give -3 / -4, which comes out
    // as 0.5.
    const double steps = std::floor (a * 16.0);
    return bipolarOut (divide (std::floor (bipolarToUnit (b) * steps), steps));
}
double bOverOneMinusA (double a, double b, const ShapeState*) { return divide (b, 1.0 - a); }
double squaredSum (double a, double b, const ShapeState*) { return (a + b) * (a + b); }
// The sum counts half turns: 0.5 gives 1, and a change of 2 is a full cycle.
double sineOfSum (double a, double b, const ShapeState*) { return std::sin (a * pi + b * pi); }
double cosineOfSum (double a, double b, const ShapeState*) { return std::cos ((a + b) * pi); }
double triangleSum (double a, double b, const ShapeState*) { return triangleOfSum (a + b); }
double warp (double a, double b, const ShapeState*)
{
    const double m = std::fabs (a);
    if (b > m)
        return (b - 1.0) / (m - 1.0);
    if (b < -m)
        return (b + 1.0) / (m - 1.0);
    return divide (b, m);
}
// Zero counts as false, and a false result is 0, the middle of the bipolar range, not -1.
double logicalAnd (double a, double b, const ShapeState*) { return (a > 0.0 && b > 0.0) ? 1.0 : 0.0; }
double logicalOr (double a, double b, const ShapeState*) { return (a > 0.0 || b > 0.0) ? 1.0 : 0.0; }
// This and the ramp formulas below return only f times 25, so inputs of 0.1 and 0.1 give 5. They
// accumulate no phase.
double rampSum (double a, double b, const ShapeState*) { return a * 25.0 + b * 25.0; }
double rampDifference (double a, double b, const ShapeState*) { return (a - b) * 25.0; }
double rampQuarterSum (double a, double b, const ShapeState*) { return (a + b) * 25.0 * 0.25; }
double rampProduct (double a, double b, const ShapeState*) { return a * b * 25.0; }
double rampNegativeProduct (double a, double b, const ShapeState*) { return a * b * -25.0; }
double rampATimesTenPowB (double a, double b, const ShapeState*) { return powerOfTen (b) * a * 25.0; }
double diodeDifference (double a, double b, const ShapeState*) { return diode (a - b); }
// The offset moves the cut-off: output starts once a - b exceeds -0.5, and equal inputs give 0.5.
double diodePlusHalf (double a, double b, const ShapeState*) { return diode (a - b + 0.5); }
double diodeMinusHalf (double a, double b, const ShapeState*) { return diode (a - b - 0.5); }
double diodePlusQuarter (double a, double b, const ShapeState*) { return diode (a - b + 0.25); }
// Bipolar zero counts as one half here, so a = b = 0 gives 0.25, which comes out as -0.5.
double unipolarProduct (double a, double b, const ShapeState*) { return bipolarOut (bipolarToUnit (a) * bipolarToUnit (b)); }
// Moves from -1 at a = -1 to 1 at a = 1 along a curve that rises slowly first. With b = 0, g0 is
// about 2; a = 0 gives g of about 1.414 and an output of about -0.17.
double gainPadPlus (double a, double b, const ShapeState*)
{
    const double padDb = -levelDb (bipolarToUnit (b));
    // At b = 1 the pad is 0 dB and g0 would be 1, making the quotient 0 / 0. With 0 in its place
    // the divisor is 1 and the output is -1 for every a.
    const double g0 = oneAsZero (powerOfTen (flushedToZero (padDb) / 20.0));
    const double g = powerOfTen (flushedToZero (bipolarToUnit (a) * padDb) / 20.0);
    return bipolarOut (flushedToZero ((1.0 - g) / (1.0 - g0)));
}
// Counterpart of gainPadPlus with the level left negative, so the curve rises fast first: a = b =
// 0 gives 0.293 / 0.5, an output of about 0.17.
double gainPadMinus (double a, double b, const ShapeState*)
{
    const double level = levelDb (bipolarToUnit (b));
    const double u = oneAsZero (bipolarToUnit (b));
    const double g = powerOfTen (flushedToZero (bipolarToUnit (a) * level) / 20.0);
    return bipolarOut (flushedToZero ((1.0 - g) / (1.0 - u)));
}
double scaleDb (double a, double b, const ShapeState*)
{
    // Scaling decibels by a raises b to a power: a = -1 gives 0 dB and output 1, while a = 1 gives
    // the gain b itself, down to the decibel floor.
    const double t = flushedToZero (bipolarToUnit (a) * levelDb (bipolarToUnit (b)));
    return bipolarOut (flushedToZero (powerOfTen (t / 20.0)));
}
double exponent (double a, double b, const ShapeState*)
{
    // b = 1 returns a, and b = 0 squares it on the unit scale, so a = 0 gives -0.5. At b = -1 the
    // exponent is infinite, which pow turns into 0 for a unit value below 1 and into 1 at exactly
    // 1.
    return bipolarOut (flushedToZero (std::pow (bipolarToUnit (a), 1.0 / bipolarToUnit (b))));
}
double aTimesUnipolarB (double a, double b, const ShapeState*) { return bipolarToUnit (b) * a; }
double vexa (double a, double, const ShapeState*) { return a; }
double storeBipolarDb (double a, double b, const ShapeState*)
{
    // Within -1..1 the level of b is at most 0 dB, so a positive a raises the gain and a negative
    // a lowers it. At a = 0 only the fixed 96.32 dB cut remains, about -0.99997 after mapping.
    const double t = flushedToZero (-(levelDb (bipolarToUnit (b)) * a));
    return bipolarOut (flushedToZero (powerOfTen (t / 20.0) * minus96DbGain));
}
// Limits the mapped ratio, not the raw one: a = 0.5 with b = 0 is 1.5, maps to 2 and is cut to 1.
double limitedUnipolarRatio (double a, double b, const ShapeState*)
{
    const double v = unipolarRatio (a, b, nullptr);
    if (v > 1.0)
        return 1.0;
    return v < -1.0 ? -1.0 : v;
}
double bipolar (double a, double, const ShapeState*) { return bipolarOut (a); }
double gainPad (double a, double b, const ShapeState*)
{
    // a = 0.5 with b = 0 is 0.25 / 0.5, an output of 0. At b = 1 the substituted divisor is 1,
    // which leaves -a.
    return bipolarOut (flushedToZero ((1.0 - bipolarToUnit (a)) / (1.0 - oneAsZero (bipolarToUnit (b)))));
}
double gainPadUnipolar (double a, double b, const ShapeState*)
{
    // Here a is taken as already on 0..1, while b is still mapped.
    return bipolarOut (flushedToZero ((1.0 - a) / (1.0 - oneAsZero (bipolarToUnit (b)))));
}
double bipolarLogLin (double a, double b, const ShapeState*)
{
    if (a >= 0.0)
        return bipolarLogSemilin (a, b, nullptr);
    // Repeats the positive curve one unit lower, so it runs from -1 at a = -1 up to 0, where the
    // other half begins. Below -1 the shifted input is still negative and a passes through
    // unchanged.
    return bipolarLogSemilin (a + 1.0, b, nullptr) - 1.0;
}
double negativeBound (double a, double b, const ShapeState*)
{
    // Falls from 1 at a = -1 to -1 where a reaches b, and the floor holds it there beyond. For b =
    // 0, a = -0.5 gives 1 - 0.5 / 0.5 = 0.
    const double v = -(divide (bipolarToUnit (a) * 2.0, bipolarToUnit (b)) - 1.0);
    return v < -1.0 ? -1.0 : v;
}

// The size must match the rows: one too many does not compile, and one too few leaves an entry
// with a null function. Some keys are near twins with different functions, such as "a(/unipolar)b"
// and its limited form "a(/unipolarl)b", so spelling matters.
constexpr std::array<ModFunctionRecord, 52> formulaRecords = {{
    {"a", "a", firstInput},
    {"Db(a)-Db(b)", "Db(a)-Db(b)", dbDifference},
    {"ScaleDb a to b", "ScaleDb a to b", scaleDbAToB},
    {"a+b", "a+b", sum},
    {"a-b", "a-b", difference},
    {"(a+b)/2", "(a+b)/2", mean},
    {"a/2+b", "a/2+b", halfAPlusB},
    {"a/4+b/2", "a/4+b/2", quarterAPlusHalfB},
    {"(a+2b)/3", "(a+2b)/3", aPlusTwoBThirds},
    {"a*b", "a*b", product},
    {"-a*b", "-a*b", negativeProduct},
    {"a*10^b", "a*10^b", aTimesTenPowB},
    {"|a+b|", "|a+b|", absoluteSum},
    {"|a-b|", "|a-b|", absoluteDifference},
    {"min(a,b)", "min(a,b)", minimum},
    {"max(a,b)", "max(a,b)", maximum},
    {"Quantize b to a", "Quantize b to a", quantizeBToA},
    {"b/(1-a)", "b/(1-a)", bOverOneMinusA},
    {"(a+b)^2", "(a+b)^2", squaredSum},
    {"sin(a+b)", "sin(a+b)", sineOfSum},
    {"cos(a+b)", "cos(a+b)", cosineOfSum},
    {"tri(a+b)", "tri(a+b)", triangleSum},
    {"warp(a,b)", "warp(a,b)", warp},
    {"a AND b", "a AND b", logicalAnd},
    {"a OR b", "a OR b", logicalOr},
    {"ramp(f=a+b)", "ramp(f=a+b)", rampSum},
    {"ramp(f=a-b)", "ramp(f=a-b)", rampDifference},
    {"ramp(f=(a+b)/4)", "ramp(f=(a+b)/4)", rampQuarterSum},
    {"ramp(f=a*b)", "ramp(f=a*b)", rampProduct},
    {"ramp(f=-a*b)", "ramp(f=-a*b)", rampNegativeProduct},
    {"ramp(f=a*10^b)", "ramp(f=a*10^b)", rampATimesTenPowB},
    {"Diode(a-b)", "Diode(a-b)", diodeDifference},
    {"Diode(a-b+.5)", "Diode(a-b+.5)", diodePlusHalf},
    {"Diode(a-b-.5)", "Diode(a-b-.5)", diodeMinusHalf},
    {"Diode(a-b+.25)", "Diode(a-b+.25)", diodePlusQuarter},
    {"a(*unipolar)b", "a(*unipolar)b", unipolarProduct},
    {"a(/unipolar)b", "a(/unipolar)b", unipolarRatio},
    {"Db(a)", "Db(a)", dbOfA},
    {"gainpad+", "gainpad+", gainPadPlus},
    {"gainpad-", "gainpad-", gainPadMinus},
    {"ScaleDb(a,b)", "ScaleDb(a,b)", scaleDb},
    {"exp(a,1/b)", "exp(a,1/b)", exponent},
    {"a*unipolar(b)", "a*unipolar(b)", aTimesUnipolarB},
    {"VexaII", "VexaII", vexa},
    {"StoreBipolarDb", "StoreBipolarDb", storeBipolarDb},
    {"a(/unipolarl)b", "a(/unipolarl)b", limitedUnipolarRatio},
    {"bipolar", "bipolar", bipolar},
    {"gainpad", "gainpad", gainPad},
    {"gainpadunip", "gainpadunip", gainPadUnipolar},
    {"BipolarLogSemilin", "BipolarLogSemilin", bipolarLogSemilin},
    {"BipolarLogLin", "BipolarLogLin", bipolarLogLin},
    {"-a(bound)b", "-a(bound)b", negativeBound},
}};

} // namespace

// The span views constant static storage, so it stays valid for the whole run and callers need not
// copy the records.
std::span<const ModFunctionRecord> twoInputFormulaRecords()
{
    return formulaRecords;
}
