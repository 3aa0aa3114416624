/*
 * Replays named sequences of host calls on a plug-in and collects what came back. The tables from
 * makeOrders are built once and looked up by name; runHostOrder walks one table, and OrderRun
 * turns each step into calls on the PluginHost, on the caller's thread or on one second thread
 * kept for the whole run. Chunks and audio gathered by earlier steps stay in the OrderResult,
 * where later steps of the same run find them.
 */
#include "tools/host/HostOrders.h"

#include "foundation/Text.h"
#include "platform/os/OsThread.h"
#include "tools/host/StepThread.h"
#include "tools/host/TestSignal.h"

#include <algorithm>

namespace host
{

namespace
{

using A = OrderAction;
constexpr StepThreadRole second = StepThreadRole::second;
constexpr int32_t offlineBlockFrames = 8192;

// A step given as an action alone gets the caller's thread and argument 0. Fields are filled in
// order, so a step with an argument has to name its thread too.
std::vector<HostOrder> makeOrders()
{
    return {
        { "scan",
          { { A::open }, { A::getVstVersion }, { A::getNames }, { A::getCategory }, { A::canDoMidiTexts }, { A::suspend },
            { A::close } } },
        { "project",
          { { A::open }, { A::setSampleRate }, { A::setBlockSize }, { A::getParameterInfo }, { A::canDoBypass },
            { A::bypassOff }, { A::resume }, { A::setOneParameter }, { A::process, second }, { A::suspend, second },
            { A::resume, second }, { A::getProgramChunk }, { A::getBankChunk }, { A::suspend }, { A::close } } },
        { "project reload",
          { { A::open }, { A::setSampleRate }, { A::setBlockSize }, { A::setEveryParameter }, { A::resume },
            { A::setProgramZero }, { A::setBankChunk }, { A::resume }, { A::process }, { A::suspend }, { A::close } } },
        { "offline editor",
          { { A::setSampleRate }, { A::setBlockSize, StepThreadRole::caller, offlineBlockFrames }, { A::identify },
            { A::open }, { A::resume }, { A::startProcess }, { A::process }, { A::stopProcess }, { A::setSampleRate },
            { A::setBlockSize, StepThreadRole::caller, offlineBlockFrames }, { A::getProgramChunk },
            { A::beginSetProgram }, { A::setProgramChunk }, { A::endSetProgram }, { A::setEveryParameter },
            { A::suspend }, { A::close } } },
        { "careless", { { A::open }, { A::process }, { A::close } } },
    };
}

// Runs the actions of one order, keeping what they got.
class OrderRun
{
public:
    // Keeps references only, so the host, settings and result must outlive this object.
    OrderRun (PluginHost& pluginHost, const OrderSettings& orderSettings, OrderResult& orderResult)
        : host (pluginHost), settings (orderSettings), result (orderResult)
    {
    }

    void perform (const OrderStep& step)
    {
        switch (step.action)
        {
            case A::open: host.open(); break;
            case A::close: host.close(); break;
            case A::setSampleRate: host.setSampleRate (settings.sampleRate); break;
            // With the default settings a plain step sets 512 frames, while the offline editor's
            // steps carry 8192 and override them.
            case A::setBlockSize: host.setBlockSize (step.argument > 0 ? step.argument : settings.blockSize); break;
            case A::identify: host.identify(); break;
            case A::getVstVersion: host.getVstVersion(); break;
            case A::getNames:
                // The answers are dropped here; only the chunk and process steps write to the
                // result.
                host.getEffectName();
                host.getVendorString();
                host.getProductString();
                host.getVendorVersion();
                break;
            case A::getCategory: host.getPlugCategory(); break;
            case A::canDoMidiTexts:
                for (const char* text : { "receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent" })
                    host.canDo (text);
                break;
            case A::canDoBypass: host.canDo ("bypass"); break;
            case A::bypassOff: host.setBypass (false); break;
            case A::getParameterInfo:
                for (int32_t i = 0; i < host.effect().numParams; ++i)
                {
                    // Made afresh for each index, so nothing filled in for one parameter shows up
                    // in the next.
                    vst::ParameterProperties properties;
                    host.getParameterName (i);
                    host.getParameterProperties (i, properties);
                }
                break;
            case A::setOneParameter: host.setParameter (0, settings.parameterValue); break;
            case A::setEveryParameter:
                // With parameterValues {0.1, 0.2}, parameterValue 0.75 and four parameters, the
                // plug-in gets 0.1, 0.2, 0.75, 0.75. Values beyond numParams are not used.
                for (int32_t i = 0; i < host.effect().numParams; ++i)
                    host.setParameter (i, static_cast<size_t> (i) < settings.parameterValues.size()
                                              ? settings.parameterValues[static_cast<size_t> (i)]
                                              : settings.parameterValue);
                break;
            case A::resume: host.resume(); break;
            case A::suspend: host.suspend(); break;
            case A::setProgramZero: host.setProgram (0); break;
            case A::beginSetProgram: host.beginSetProgram(); break;
            case A::endSetProgram: host.endSetProgram(); break;
            case A::startProcess: host.startProcess(); break;
            case A::stopProcess: host.stopProcess(); break;
            case A::process: process(); break;
            case A::getProgramChunk: result.programChunk = host.getChunk (true); break;
            case A::getBankChunk: result.bankChunk = host.getChunk (false); break;
            case A::setBankChunk:
            {
                // The project reload order has no getBankChunk step, so it throws below unless
                // settings.bankChunk is filled. A throw ends the run: the later steps, close among
                // them, are not made and no result is returned.
                const std::vector<uint8_t>& chunk = settings.bankChunk.empty() ? result.bankChunk : settings.bankChunk;
                if (chunk.empty())
                    throw Text ("host order: no bank chunk to restore");
                host.setChunk (false, chunk);
                break;
            }
            case A::setProgramChunk:
                if (result.programChunk.empty())
                    throw Text ("host order: no program chunk to restore");
                host.setChunk (true, result.programChunk);
                break;
        }
    }

private:
    // Blocks of the host's block size, noise on every input; the whole
    // step's input and output are laid out before its first call.
    void process()
    {
        // At least 1, because the loop below advances by frames and would not end with 0.
        const int32_t frames = std::max (host.hostBlockSize(), 1);
        const size_t inputs = static_cast<size_t> (std::max (host.effect().numInputs, 0));
        const size_t outputs = static_cast<size_t> (std::max (host.effect().numOutputs, 0));
        const size_t stepFrames = static_cast<size_t> (frames) * static_cast<size_t> (std::max (settings.processBlocks, 0));
        SignalSpec noise;
        noise.kind = SignalSpec::Kind::noise;
        // Steps of one run get different seeds: a noiseSeed of 1 gives 1, then 2. The count
        // belongs to this object, so a new run starts from noiseSeed again.
        noise.seed = settings.noiseSeed + processSteps++;
        const std::vector<double> signal = makeSignal (noise, settings.sampleRate, static_cast<int64_t> (stepFrames));

        result.input.resize (inputs);
        result.output.resize (outputs);
        // The frames kept from earlier process steps, after which this step appends. Inputs and
        // outputs grow by the same length, so the outputs can tell it for a plug-in without
        // inputs. With 4 blocks of 512 per step, the second step has base 2048.
        const size_t base = result.input.empty() ? (result.output.empty() ? 0 : result.output[0].size()) : result.input[0].size();
        for (auto& channel : result.input)
            channel.insert (channel.end(), signal.begin(), signal.end());
        for (auto& channel : result.output)
            channel.resize (base + stepFrames);
        std::vector<float*> in (inputs), out (outputs);
        for (size_t done = 0; done < stepFrames; done += static_cast<size_t> (frames))
        {
            // Pointers are taken only after every channel has its full length for the step, since
            // growing a vector can move its data.
            for (size_t c = 0; c < inputs; ++c)
                in[c] = result.input[c].data() + base + done;
            for (size_t c = 0; c < outputs; ++c)
                out[c] = result.output[c].data() + base + done;
            host.processReplacing (in.data(), out.data(), frames);
        }
    }

    PluginHost& host;
    const OrderSettings& settings;
    OrderResult& result;
    uint64_t processSteps = 0;
};

} // namespace

const std::vector<HostOrder>& hostOrders()
{
    // Built at the first call and never changed, so references and the pointers from findHostOrder
    // stay valid while the program runs.
    static const std::vector<HostOrder> orders = makeOrders();
    return orders;
}

const HostOrder* findHostOrder (std::string_view name)
{
    for (const HostOrder& order : hostOrders())
        if (order.name == name)
            return &order;
    return nullptr;
}

OrderResult runHostOrder (PluginHost& host, const HostOrder& order, const OrderSettings& settings)
{
    OrderResult result;
    result.callerThread = os::currentThreadId();
    // Created for every order, even one without a second-thread step, so its id is in the result
    // either way.
    StepThread secondThread;
    result.secondThread = secondThread.threadId();
    OrderRun run (host, settings, result);
    for (const OrderStep& step : order.steps)
    {
        // One thread serves all second steps of a run. The lambda borrows run and step, and
        // OrderRun has no lock, so a step must be done before the next one begins.
        if (step.thread == StepThreadRole::second)
            secondThread.run ([&run, &step] { run.perform (step); });
        else
            run.perform (step);
    }
    return result;
}

} // namespace host
