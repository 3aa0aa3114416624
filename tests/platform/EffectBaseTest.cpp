/*
 * Drives vst::EffectBase through its record's dispatcher and direct calls, and compares the
 * answers, the record's fields and what reached the overrides. Each test points currentHost at its
 * own HostSide, creates the effect with new and keeps the record from getAeffect. The effect asks
 * the host through hostCallback, which reads and fills that HostSide. No test deletes the effect:
 * the close opcode does, so it has to be the last call on the record, and the flag set by the
 * destructor shows that it happened.
 */
#include "platform/vst/EffectBase.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace effect_base_test
{

// What the test host's callback saw and answers.
struct HostSide
{
    // Left at 0, both answers make the effect keep its own rate and block size, so only tests that
    // care need to fill them.
    intptr_t sampleRateAnswer = 0;
    intptr_t blockSizeAnswer = 0;
    std::vector<std::pair<int32_t, float>> automated;
};
// The callback is a plain function and gets nothing that leads to the test's data, so it goes
// through this pointer. It is dereferenced for the three opcodes handled below and has to be set
// before the effect can call the host.
HostSide* currentHost = nullptr;

intptr_t hostCallback (vst::Effect*, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    if (opcode == vst::code (vst::HostOpcode::getSampleRate))
        return currentHost->sampleRateAnswer;
    if (opcode == vst::code (vst::HostOpcode::getBlockSize))
        return currentHost->blockSizeAnswer;
    if (opcode == vst::code (vst::HostOpcode::automate))
        currentHost->automated.emplace_back (index, opt);
    return 0;
}

// Writes long texts everywhere and counts what reaches it.
class TalkativeEffect : public vst::EffectBase
{
public:
    // The 4 is the parameter count: the record shows it as numParams, and canBeAutomated accepts
    // indices 0 to 3.
    explicit TalkativeEffect (bool* closedFlag) : EffectBase (&hostCallback, 1, 4), closed (closedFlag) {}
    // Written through a pointer to the test's own variable, because the effect no longer exists
    // when the test looks. That variable has to outlive the effect.
    ~TalkativeEffect() override { *closed = true; }

    void getProgramName (vst::TextOut& text) override { text.set (longText); }
    void getParameterName (int32_t, vst::TextOut& text) override { text.set (longText); }
    void getParameterLabel (int32_t, vst::TextOut& text) override { text.set (longText); }
    void getParameterDisplay (int32_t, vst::TextOut& text) override { text.set (longText); }
    bool getEffectName (vst::TextOut& text) override { text.set (longText); return true; }
    bool getVendorString (vst::TextOut& text) override { text.set (longText); return true; }
    bool getProductString (vst::TextOut& text) override { text.set (longText); return true; }
    void setParameter (int32_t index, float value) override { lastSet = { index, value }; }
    void close() override { closeCalls += 1; }

    // Longer than the largest limit tested (64), so every text must be cut.
    std::string longText = std::string (100, 'x');
    // Index -1 is no parameter, so a call that never arrived can't pass for one to parameter 0.
    std::pair<int32_t, float> lastSet { -1, 0.0f };
    int closeCalls = 0;
    bool* closed;
};

struct TextCase
{
    vst::EffectOpcode opcode;
    // Characters that may arrive, without the closing zero: a limit of 7 fills 8 bytes.
    size_t limit;
};

TEST (EffectBase, TextsAreCutToTheirLimitAndLeaveTheBytesAfterTheZeroAlone)
{
    HostSide hostSide;
    currentHost = &hostSide;
    bool closed = false;
    auto* effect = new TalkativeEffect (&closed);
    vst::Effect* record = effect->getAeffect();
    const TextCase cases[] { { vst::EffectOpcode::getParameterName, 7 }, { vst::EffectOpcode::getParameterLabel, 8 },
                             { vst::EffectOpcode::getParameterDisplay, 8 }, { vst::EffectOpcode::getProgramName, 24 },
                             { vst::EffectOpcode::getEffectName, 32 }, { vst::EffectOpcode::getVendorString, 64 },
                             { vst::EffectOpcode::getProductString, 64 } };
    for (const TextCase& c : cases)
    {
        char buffer[128];
        // A non-zero fill shows both faults: a missing zero makes the text too long, and a write
        // past the zero changes a fill byte.
        std::memset (buffer, 0x5A, sizeof buffer);
        record->dispatcher (record, vst::code (c.opcode), 0, 0, buffer, 0.0f);
        EXPECT_EQ (std::strlen (buffer), c.limit) << vst::code (c.opcode);
        // The zero itself sits at index limit, so the untouched part starts one later: for limit
        // 7, bytes 8 to 127.
        for (size_t i = c.limit + 1; i < sizeof buffer; ++i)
            ASSERT_EQ (buffer[i], 0x5A) << vst::code (c.opcode) << " byte " << i;
        // A null text buffer is not written and answers 0.
        EXPECT_EQ (record->dispatcher (record, vst::code (c.opcode), 0, 0, nullptr, 0.0f), 0);
    }
    record->dispatcher (record, vst::code (vst::EffectOpcode::close), 0, 0, nullptr, 0.0f);
    EXPECT_TRUE (closed);
}

TEST (EffectBase, TheRecordStartsZeroedWithTheDeclarationsOfAnUnsetEffect)
{
    HostSide hostSide;
    currentHost = &hostSide;
    bool closed = false;
    auto* effect = new TalkativeEffect (&closed);
    vst::Effect* record = effect->getAeffect();
    EXPECT_EQ (record->magic, vst::effectMagic);
    EXPECT_EQ (record->numInputs, 1);
    EXPECT_EQ (record->numOutputs, 2);
    EXPECT_EQ (record->numParams, 4);
    // Compares the whole word, so a new effect may carry no other flag.
    EXPECT_EQ (record->flags, vst::EffectFlags::canReplacing);
    EXPECT_EQ (record->uniqueId, vst::fourCharacterId ('N', 'o', 'E', 'f'));
    EXPECT_EQ (record->hostWord1, 0);
    EXPECT_EQ (record->hostWord2, 0);
    EXPECT_EQ (record->initialDelay, 0);
    for (uint8_t byte : record->reserved136)
        ASSERT_EQ (byte, 0);

    effect->canMono (true);
    effect->canDoubleReplacing (true);
    effect->programsAreChunks (true);
    effect->noTail (false);
    // Again the whole word: canReplacing must survive the three calls that switch a flag on, and
    // noTail (false) must add nothing.
    EXPECT_EQ (record->flags, 0x1038);
    effect->noTail (true);
    EXPECT_EQ (record->flags, 0x1038 | vst::EffectFlags::noSoundInStop);
    record->dispatcher (record, vst::code (vst::EffectOpcode::close), 0, 0, nullptr, 0.0f);
}

TEST (EffectBase, OpcodesWithoutAnOverrideGiveTheInterfaceDefaults)
{
    HostSide hostSide;
    currentHost = &hostSide;
    bool closed = false;
    auto* effect = new TalkativeEffect (&closed);
    vst::Effect* record = effect->getAeffect();
    auto call = [&] (vst::EffectOpcode opcode, int32_t index = 0, intptr_t value = 0) {
        return record->dispatcher (record, vst::code (opcode), index, value, nullptr, 0.0f);
    };
    EXPECT_EQ (call (vst::EffectOpcode::getVstVersion), 2400);
    EXPECT_EQ (call (vst::EffectOpcode::canBeAutomated, 0), 1);
    EXPECT_EQ (call (vst::EffectOpcode::canBeAutomated, 3), 1);
    // One past the last parameter; together with -1 below it pins both ends of the range.
    EXPECT_EQ (call (vst::EffectOpcode::canBeAutomated, 4), 0);
    EXPECT_EQ (call (vst::EffectOpcode::canBeAutomated, -1), 0);
    EXPECT_EQ (call (vst::EffectOpcode::setProcessPrecision, 0, 1), 1);
    EXPECT_EQ (call (vst::EffectOpcode::getTailSize), 0);
    // Numbers above and below the known opcodes are answered with 0.
    EXPECT_EQ (record->dispatcher (record, 9999, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ (record->dispatcher (record, -5, 0, 0, nullptr, 0.0f), 0);

    // Rate and block size asked of the host: 0 or less keeps the value.
    EXPECT_EQ (effect->updateSampleRate(), 44100.0f);
    EXPECT_EQ (effect->updateBlockSize(), 1024);
    hostSide.sampleRateAnswer = 96000;
    hostSide.blockSizeAnswer = 256;
    EXPECT_EQ (effect->updateSampleRate(), 96000.0f);
    EXPECT_EQ (effect->updateBlockSize(), 256);
    // One negative and one zero answer. What stays is the last accepted pair, 96000 and 256, not
    // the starting 44100 and 1024.
    hostSide.sampleRateAnswer = -1;
    hostSide.blockSizeAnswer = 0;
    EXPECT_EQ (effect->updateSampleRate(), 96000.0f);
    EXPECT_EQ (effect->updateBlockSize(), 256);

    // Automation sets the parameter first, then tells the host.
    effect->setParameterAutomated (2, 0.25f);
    // 0.25 is exact in binary, so comparing floats for equality holds here and in the host's
    // record.
    EXPECT_EQ (effect->lastSet, std::make_pair (2, 0.25f));
    ASSERT_EQ (hostSide.automated.size(), 1u);
    EXPECT_EQ (hostSide.automated[0], std::make_pair (2, 0.25f));

    // The answer 1 still comes back although the effect is destroyed during this call.
    EXPECT_EQ (call (vst::EffectOpcode::close), 1);
    EXPECT_TRUE (closed);
}

// An editor that records what the host's editor calls hand it.
class RecordingEditor : public vst::EditorBase
{
public:
    // 931 fits the rectangle's 16-bit fields, 40000 does not and must come out as 32767.
    RecordingEditor() { setRectangleSize (931, 40000); }
    bool openEditor (uintptr_t parentWindow, void* display) override
    {
        // Stored before the answer is decided, so a refused open replaces the recorded pair too.
        openedWith = {parentWindow, display};
        return opens++ == 0; // the second open is refused
    }
    void closeEditor() override { closes += 1; }
    void idleEditor() override { idles += 1; }

    std::pair<uintptr_t, void*> openedWith {0, nullptr};
    int opens = 0;
    int closes = 0;
    int idles = 0;
};

TEST (EffectBase, EditorOpcodesReachTheAttachedEditorAndTheFlagFollowsIt)
{
    HostSide hostSide;
    currentHost = &hostSide;
    bool closed = false;
    auto* effect = new TalkativeEffect (&closed);
    vst::Effect* record = effect->getAeffect();
    auto call = [&] (vst::EffectOpcode opcode, intptr_t value = 0, void* ptr = nullptr) {
        return record->dispatcher (record, vst::code (opcode), 0, value, ptr, 0.0f);
    };

    // No editor: every editor call answers 0 and leaves the host's pointer alone.
    vst::EditorRect* rect = nullptr;
    EXPECT_EQ (record->flags & vst::EffectFlags::hasEditor, 0);
    EXPECT_EQ (call (vst::EffectOpcode::editorGetRect, 0, &rect), 0);
    EXPECT_EQ (rect, nullptr);
    EXPECT_EQ (call (vst::EffectOpcode::editorOpen, 0, reinterpret_cast<void*> (uintptr_t {0x400001})), 0);
    EXPECT_EQ (call (vst::EffectOpcode::editorClose), 0);
    EXPECT_EQ (call (vst::EffectOpcode::editorIdle), 0);

    // Lives on the test's stack, and is detached with setEditor (nullptr) before the effect is
    // closed.
    RecordingEditor editor;
    effect->setEditor (&editor);
    EXPECT_EQ (record->flags & vst::EffectFlags::hasEditor, vst::EffectFlags::hasEditor);
    // Attaching must add its flag without disturbing those already set.
    EXPECT_EQ (record->flags & vst::EffectFlags::canReplacing, vst::EffectFlags::canReplacing);
    EXPECT_EQ (call (vst::EffectOpcode::editorGetRect, 0, nullptr), 0);
    ASSERT_EQ (call (vst::EffectOpcode::editorGetRect, 0, &rect), 1);
    // Compares addresses: the host is given the editor's own rectangle, not a copy.
    ASSERT_EQ (rect, editor.rectangle());
    EXPECT_EQ (rect->top, 0);
    EXPECT_EQ (rect->left, 0);
    EXPECT_EQ (rect->right, 931);
    EXPECT_EQ (rect->bottom, 32767); // held to the record's 16 bits

    int displayStandIn = 0;
    // The window travels in ptr and the display in value, while openEditor takes the window first.
    // The next check would catch them swapped.
    EXPECT_EQ (call (vst::EffectOpcode::editorOpen, reinterpret_cast<intptr_t> (&displayStandIn),
                     reinterpret_cast<void*> (uintptr_t {0x400001})), 1);
    EXPECT_EQ (editor.openedWith, std::make_pair (uintptr_t {0x400001}, static_cast<void*> (&displayStandIn)));
    // The editor's refusal has to reach the host as 0.
    EXPECT_EQ (call (vst::EffectOpcode::editorOpen, 0, reinterpret_cast<void*> (uintptr_t {0x400002})), 0);
    call (vst::EffectOpcode::editorIdle);
    call (vst::EffectOpcode::editorIdle);
    call (vst::EffectOpcode::editorClose);
    EXPECT_EQ (editor.idles, 2);
    EXPECT_EQ (editor.closes, 1);

    effect->setEditor (nullptr);
    EXPECT_EQ (record->flags & vst::EffectFlags::hasEditor, 0);
    EXPECT_EQ (call (vst::EffectOpcode::editorIdle), 0);
    // Still 2: the idle call after detaching did not reach the old editor.
    EXPECT_EQ (editor.idles, 2);
    call (vst::EffectOpcode::close);
    EXPECT_TRUE (closed);
}

} // namespace effect_base_test
