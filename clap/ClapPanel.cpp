/*
 * Embeds the effect's own editor in a window the host supplies, by sending the effect VST editor
 * opcodes. ClapPanel::create checks the editor and picks who drives it: the host's timer where
 * registration succeeds, else a thread of the panel's own. setParent, show, hide and the
 * destructor go through openWhereTheEditorLives and closeWhereTheEditorLives, which make the call
 * directly or hand it to that thread and wait. The effect is held by reference and must outlive
 * the panel.
 */
#include "clap/ClapPanel.h"

#include "platform/vst/VstAbi.h"
#include "plugin/HostedEffect.h"

#include <chrono>
#include <cstring>

namespace zorvan_clap
{

namespace
{

intptr_t editorCall (HostedEffect& effect, vst::EffectOpcode opcode, void* ptr = nullptr)
{
    return effect.dispatch (opcode, 0, 0, ptr);
}

} // namespace

bool ClapPanel::isApiSupported (const char* api, bool isFloating)
{
    return api != nullptr && std::strcmp (api, clap::windowApiX11) == 0 && !isFloating;
}

std::unique_ptr<ClapPanel> ClapPanel::create (HostedEffect& effect, const HostServices& services, std::string& problem)
{
    if (!effect.isReady () || (effect.effect ().flags & vst::EffectFlags::hasEditor) == 0)
    {
        problem = "the effect has no editor";
        return nullptr;
    }
    // The effect has one editor window at a time, so a second panel is refused rather than left to
    // share it.
    if (effect.editorWindow () != 0)
    {
        problem = "the effect's editor is open already";
        return nullptr;
    }
    vst::EditorRect* rect = nullptr;
    if (editorCall (effect, vst::EffectOpcode::editorGetRect, &rect) == 0 || rect == nullptr || rect->right <= rect->left
        || rect->bottom <= rect->top)
    {
        problem = "the effect's editor has no size";
        return nullptr;
    }
    // The check above makes both differences positive, so the casts cannot wrap: left 10 and right
    // 810 give 800.
    const auto width = static_cast<uint32_t> (rect->right - rect->left);
    const auto height = static_cast<uint32_t> (rect->bottom - rect->top);
    std::unique_ptr<ClapPanel> panel (new ClapPanel (effect, services, width, height));
    // The host's timer, where it gives one, for as long as the panel lives
    // (its calls do nothing while the editor is closed); else our thread.
    panel->timerRegistered = services.timers != nullptr && services.timers->registerTimer != nullptr
        && services.timers->registerTimer (services.host, idlePeriodMillis, &panel->timerId);
    // The thread keeps a bare pointer. It stays good because the panel is on the heap and its
    // destructor joins the thread before the members go.
    if (panel->usesOwnThread ())
        panel->panelThread = std::thread ([raw = panel.get ()] { raw->panelThreadLoop (); });
    return panel;
}

ClapPanel::ClapPanel (HostedEffect& hosted, const HostServices& given, uint32_t width, uint32_t height)
    : effect (hosted)
    , services (given)
    , panelWidth (width)
    , panelHeight (height)
{
}

ClapPanel::~ClapPanel ()
{
    // The close comes first, while the timer or thread that serves the editor still exists: after
    // quit the loop has returned, and a close command would wait for ever.
    closeWhereTheEditorLives ();
    if (timerRegistered && services.timers->unregisterTimer != nullptr)
        services.timers->unregisterTimer (services.host, timerId);
    if (panelThread.joinable ())
    {
        runOnPanelThread (Command::quit);
        panelThread.join ();
    }
}

bool ClapPanel::size (uint32_t& width, uint32_t& height) const
{
    width = panelWidth;
    height = panelHeight;
    return true;
}

bool ClapPanel::setParent (uint64_t parentWindow)
{
    if (parentWindow == 0)
        return false;
    // The same parent again leaves the open editor alone; another one closes it and opens it anew
    // there. The parent is kept even when opening fails, so show can try again.
    if (opened && parentWindow == parent)
        return true;
    closeWhereTheEditorLives ();
    parent = parentWindow;
    return openWhereTheEditorLives ();
}

bool ClapPanel::show ()
{
    if (parent == 0)
        return false;
    return opened || openWhereTheEditorLives ();
}

bool ClapPanel::hide ()
{
    closeWhereTheEditorLives ();
    return true;
}

void ClapPanel::onTimer (uint32_t id)
{
    if (opened && timerRegistered && id == timerId)
        editorCall (effect, vst::EffectOpcode::editorIdle);
}

void ClapPanel::onFd (int fd, uint32_t)
{
    if (opened && fd == watchedFd)
        editorCall (effect, vst::EffectOpcode::editorIdle);
}

// As a VST host opens the editor: the parent window in ptr, no Display
// (the editor opens its own connection to the same server).
bool ClapPanel::openEditor ()
{
    if (editorCall (effect, vst::EffectOpcode::editorOpen, reinterpret_cast<void*> (static_cast<uintptr_t> (parent))) == 0)
        return false;
    if (effect.editorWindow () != 0)
        return true;
    // The open was accepted but gave no window, so it is undone before failure is reported.
    editorCall (effect, vst::EffectOpcode::editorClose);
    return false;
}

void ClapPanel::closeEditor () { editorCall (effect, vst::EffectOpcode::editorClose); }

bool ClapPanel::openWhereTheEditorLives ()
{
    opened = usesOwnThread () ? runOnPanelThread (Command::open) : openEditor ();
    // The descriptor exists only once the editor is open. With our own thread it is not watched,
    // as onFd would then idle the editor from a second thread.
    if (opened && !usesOwnThread ())
        watchHost ();
    return opened;
}

void ClapPanel::closeWhereTheEditorLives ()
{
    if (!opened)
        return;
    if (usesOwnThread ())
        runOnPanelThread (Command::close);
    else
    {
        // The host lets go of the descriptor while the editor's connection is still open; closing
        // first could leave it polling a dead or reused number.
        unwatchHost ();
        closeEditor ();
    }
    opened = false;
}

// The host's eye on the editor's connection where it watches descriptors:
// input is taken as it comes, not at the next timer.
void ClapPanel::watchHost ()
{
    const clap::Host* host = services.host;
    if (services.fileDescriptors == nullptr || services.fileDescriptors->registerFd == nullptr)
        return;
    const int fd = effect.editorConnectionFd ();
    if (fd >= 0 && services.fileDescriptors->registerFd (host, fd, clap::PosixFdFlags::read))
        watchedFd = fd;
}

void ClapPanel::unwatchHost ()
{
    const clap::Host* host = services.host;
    if (watchedFd >= 0 && services.fileDescriptors->unregisterFd != nullptr)
        services.fileDescriptors->unregisterFd (host, watchedFd);
    watchedFd = -1;
}

// Blocks the caller until panelThreadLoop has set the command back to none; the wait releases the
// mutex meanwhile. There is one command slot, so calls must not overlap, and the thread must be
// running.
bool ClapPanel::runOnPanelThread (Command wanted)
{
    std::unique_lock<std::mutex> hold (commandMutex);
    command = wanted;
    commandChanged.notify_all ();
    commandChanged.wait (hold, [this] { return command == Command::none; });
    return commandResult;
}

// The editor's thread without the host's timers: it carries out the main
// thread's open and close, and idles the editor while it is open.
void ClapPanel::panelThreadLoop ()
{
    bool editorOpen = false;
    for (;;)
    {
        Command wanted = Command::none;
        {
            std::unique_lock<std::mutex> hold (commandMutex);
            commandChanged.wait_for (
                hold, std::chrono::milliseconds (idlePeriodMillis), [this] { return command != Command::none; });
            // The command is copied and the lock dropped, so the editor calls run without the
            // mutex. The slot stays filled until the work is done, which is what the caller waits
            // on.
            wanted = command;
        }
        bool result = true;
        switch (wanted)
        {
        case Command::open:
            editorOpen = openEditor ();
            result = editorOpen;
            break;
        case Command::close:
        case Command::quit:
            if (editorOpen)
                closeEditor ();
            editorOpen = false;
            break;
        case Command::none:
            if (editorOpen)
                editorCall (effect, vst::EffectOpcode::editorIdle);
            // A timeout skips the reply below. A command that arrived during the idle call is thus
            // not wiped, and the next wait returns at once with it.
            continue;
        }
        {
            std::lock_guard<std::mutex> hold (commandMutex);
            // The result is stored before the slot is emptied, under the same lock, so the woken
            // caller reads this command's result.
            commandResult = result;
            command = Command::none;
        }
        commandChanged.notify_all ();
        if (wanted == Command::quit)
            return;
    }
}

} // namespace zorvan_clap
