// Hands any bytes to the FFT planner as the wisdom file it reads when a
// module starts ("fftw.wisdom" in the setup folder): the file is imported,
// the planner plans again from it, and transforms of a few sizes must then
// still be planned and round-trip a test signal. Nothing may crash. Between
// inputs the planner stops measuring (before any measurement starts) and
// FFTW forgets what the last input taught it.
#include "platform/dsp/DspFft.h"
#include "platform/dsp/FftPlanner.h"

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct WisdomFolder
{
    std::string path;

    WisdomFolder()
    {
        char pattern[] = "/tmp/zorvan-fuzz-wisdom-XXXXXX";
        const char* made = mkdtemp (pattern);
        if (made == nullptr)
            std::abort();
        path = made;
    }
    ~WisdomFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }
    WisdomFolder (const WisdomFolder&) = delete;
    WisdomFolder& operator= (const WisdomFolder&) = delete;
};

// Plans of each form for a size must exist, and a transform pair of that
// size must give its test signal back (inverse divides by N).
void checkPlans (int order)
{
    dsp::FftPlanner& planner = dsp::FftPlanner::process();
    const int complexSize = 1 << (order - 1);
    for (dsp::FftPlanForm form : {dsp::FftPlanForm::forwardReal, dsp::FftPlanForm::inverseReal,
                                  dsp::FftPlanForm::forwardApart, dsp::FftPlanForm::inverseInPlace})
    {
        dsp::SharedFftPlan* plan = planner.acquire (complexSize, form);
        if (plan == nullptr || plan->plan() == nullptr)
            std::abort();
        planner.release (plan);
    }
    const std::unique_ptr<dsp::FftSpec> spec = dsp::FftSpec::create (order);
    if (! spec)
        std::abort();
    std::vector<double> samples (static_cast<size_t> (spec->size()));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin (0.37 * static_cast<double> (i)) + (i == 3 ? 1.0 : 0.0);
    std::vector<double> roundTrip = samples;
    spec->forward (roundTrip.data(), nullptr);
    spec->inverse (roundTrip.data(), nullptr);
    for (size_t i = 0; i < samples.size(); ++i)
        if (! (std::abs (roundTrip[i] - samples[i]) < 1e-9))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static WisdomFolder folder;
    if (size > (1u << 16))
        return 0;
    std::ofstream (folder.path + "/" + dsp::FftPlanner::wisdomFileName, std::ios::binary | std::ios::trunc)
        .write (reinterpret_cast<const char*> (data), static_cast<std::streamsize> (size));
    dsp::FftPlanner& planner = dsp::FftPlanner::process();
    checkPlans (7); // a plan made before the file, planned again from it
    planner.useWisdomFolder (folder.path, [] (const std::string&) {});
    checkPlans (7);
    checkPlans (9);
    planner.stopMeasuring();
    fftw_forget_wisdom();
    return 0;
}
