// A live plug-in instance for fuzz targets that drive the shell as a host
// does: an effect built in-process over a setup folder made here (two
// gain-pad programs, one engine, small buffers, no worker thread, no FFT
// wisdom), opened, told rate and block size, resumed (booted) and rendering
// small blocks. Built once per process and reused; the folder goes at exit.
#pragma once

#include "plugin/PluginEffect.h"
#include "tools/host/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_support
{

// Owns the setup folder, the options that point at it, the hosted plug-in and its audio buffers.
// The constructor writes the folder, passes the options to entry() through pending() while the
// host creates the effect, then starts it. Callers drive the shell through host() or effect() and
// push audio with renderBlock(), which aborts the process on a sample that is not finite. The
// destructor takes the plug-in down before its folder.
class LiveInstance
{
public:
    static constexpr int32_t rateHz = 44100;
    static constexpr int32_t blockFrames = 64;

    LiveInstance()
    {
        ::setenv ("ZORVAN_FFT_WISDOM", "0", 1); // no measuring thread, no file written
        folder = makeSetupFolder();
        // c_str() points into the member folder, so that string must be filled first and left
        // unchanged while the pointer is in use.
        options.moduleFolder = folder.c_str();
        options.moduleName = "zorvan";
        options.editorInHostWindow = false;
        host::HostSettings settings;
        settings.sampleRate = rateHz;
        settings.blockSize = blockFrames;
        settings.callLogCapacity = 0;
        // entry() receives only the host callback, so the options reach it through this pointer,
        // which is set just for the fromEntry() call.
        pending() = &options;
        plugin = host::PluginHost::fromEntry (&entry, settings);
        pending() = nullptr;
        plugin->open();
        plugin->setSampleRate (rateHz);
        plugin->setBlockSize (blockFrames);
        plugin->resume();
        for (auto& channel : input)
            channel.assign (blockFrames, 0.0f);
        for (auto& channel : output)
            channel.assign (blockFrames, 0.0f);
    }
    ~LiveInstance()
    {
        // The effect must be gone before its folder is; the error_code overload below keeps a
        // failed removal from throwing out of the destructor.
        plugin.reset();
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
    LiveInstance (const LiveInstance&) = delete;
    LiveInstance& operator= (const LiveInstance&) = delete;

    host::PluginHost& host() { return *plugin; }
    PluginEffect& effect() { return *static_cast<PluginEffect*> (vst::EffectBase::fromRecord (&plugin->effect())); }

    // One block of a short impulse train through the effect; its output must
    // stay finite.
    void renderBlock (int32_t frames = blockFrames)
    {
        // The buffers hold 64 samples per channel: 0 becomes 1 and 100 becomes 64.
        frames = std::clamp (frames, 1, blockFrames);
        // The train restarts with each block: 64 frames carry pulses at 0, 16, 32 and 48, 10
        // frames just the one at 0.
        for (auto& channel : input)
            for (int32_t i = 0; i < frames; ++i)
                channel[static_cast<size_t> (i)] = i % 16 == 0 ? 0.5f : 0.0f;
        float* inputs[2] = {input[0].data(), input[1].data()};
        float* outputs[2] = {output[0].data(), output[1].data()};
        plugin->processReplacing (inputs, outputs, frames);
        // Samples past frames are left over from earlier calls, so they are not checked.
        for (const auto& channel : output)
            for (int32_t i = 0; i < frames; ++i)
                if (! std::isfinite (channel[static_cast<size_t> (i)]))
                    std::abort();
    }

private:
    // Values go in unescaped, which lets a nested call supply child elements.
    static std::string tag (const std::string& name, const std::string& value)
    {
        return "<" + name + ">" + value + "</" + name + ">";
    }

    static void writeFile (const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::create_directories (path.parent_path());
        std::ofstream (path, std::ios::binary) << text;
    }

    static std::string padProgram (const std::string& name, const std::string& decibels)
    {
        return tag ("PROGRAM", tag ("NAME", name) + tag ("MIX1", "1")
                                   + tag ("A1", tag ("CONTROL", tag ("GAINPADFACTOR", decibels))));
    }

    static std::string makeSetupFolder()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/zorvan-fuzz-instance-XXXXXX";
        const char* made = mkdtemp (pattern);
        if (made == nullptr)
            std::abort();
        const std::filesystem::path root (made);
        // The subpaths and SETUPROMNAME must match the paths written below.
        const std::string keys = tag ("DL", "0") + tag ("FASTBOOT", "1") + tag ("SCANBOOT", "0") + tag ("OTIMED", "3")
                                 + tag ("OFREQD", "20") + tag ("DSPBUFFER", "256") + tag ("ZEROLATENCY", "1")
                                 + tag ("PROGRAMSUBPATH", "programs/") + tag ("VECTORSUBPATH", "vectors/")
                                 + tag ("SETUPSUBPATH", "setups/") + tag ("SETUPROMNAME", "List.xml");
        writeFile (root / "ZORVAN2.XML", tag ("MASTER", keys));
        writeFile (root / "programs/INIT.xml", padProgram ("Init", "-6"));
        writeFile (root / "programs/SECOND.xml", padProgram ("Second", "-12"));
        writeFile (root / "setups/List.xml",
                   tag ("SETUP", tag ("PROGRAM", tag ("SEQUENCE", "0") + tag ("FILENAME", "INIT.xml") + tag ("LOAD", "1"))
                                     + tag ("PROGRAM", tag ("SEQUENCE", "1") + tag ("FILENAME", "SECOND.xml"))));
        std::filesystem::create_directories (root / "vectors");
        return root.string() + "/";
    }

    // Returns a reference so that the constructor can set and clear the pointer. It is shared by
    // the whole process, so instances must not be built on two threads at once.
    static const InstanceOptions*& pending()
    {
        static const InstanceOptions* options = nullptr;
        return options;
    }
    static vst::Effect* entry (vst::HostCallback host) { return PluginEffect::create (host, *pending()); }

    std::string folder; // with its slash
    InstanceOptions options;
    std::unique_ptr<host::PluginHost> plugin;
    std::vector<float> input[2];
    std::vector<float> output[2];
};

} // namespace fuzz_support
