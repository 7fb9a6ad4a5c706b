#include "player/SelectStyle.h"

#include "catalogue/Logging.h"
#include "catalogue/StyleDef.h"
#include "catalogue/UserBanks.h"
#include "player/midiengine.h"
#include "state/PlayState.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// What one pick names: the catalogue cell and, for a user entry, a copy of
// the entry's own values taken when it was picked. A switch at a pattern end
// loads from this copy, so it never reads the user banks while the interface
// thread may be writing them, and never indexes them with a catalogue bank.
struct Pick {
    std::int32_t bank = 0;
    std::int32_t loc = 0;
    std::int32_t userBank = -1; // 0..3, or -1 for a catalogue style
    std::int32_t userSlot = -1;
    std::u16string name;
    std::u16string extraFile;
    std::uint32_t tempo = 0;
    std::array<bool, GroupCount> mutes{};
};
using PickPtr = std::shared_ptr<const Pick>;

std::atomic<PickPtr> currentPick;
std::atomic<StyleSelectionView*> selectionView{nullptr};
// Held while a style loads and while START / STOP acts: the interface thread
// loads only while the stream is stopped, the pattern-end switch stops, loads
// and plays under it, and START / STOP waits for a switch under way so that it
// acts on the stream that will play. Taken before the audio layer's own lock,
// never the other way round: mixtime callbacks, which run under the layer's
// lock, never select, start or stop, and the layer holds no lock while it
// runs a heard callback. Under this lock only the layer's lock is waited for.
std::mutex loadMutex;
// The last of START and STOP was STOP (written under loadMutex): a switch
// that had to wait for the lock then leaves the new style stopped.
std::atomic<bool> stoppedByUser{false};

bool InCatalogue(std::int32_t bank, std::int32_t loc) {
    return bank >= 0 && bank < StyleBankCount && loc >= 0 && loc < StyleSlotCount;
}

// Interface thread: the entry as it now stands, or nothing when it is empty
// or points outside the catalogue.
PickPtr UserPick(std::int32_t userBank, std::int32_t slot) {
    if (userBank < 0 || userBank >= UserBankCount || slot < 0 || slot >= UserSlotCount)
        return nullptr;
    const UserDef& e = UserBanks[userBank][slot];
    if (!UserEntryUsed(e)) return nullptr;
    auto pick = std::make_shared<Pick>();
    pick->bank = e.bank;
    pick->loc = e.loc;
    pick->userBank = userBank;
    pick->userSlot = slot;
    pick->name = ReadCell(e.Name);
    pick->extraFile = ReadCell(e.extrafilestring);
    pick->tempo = UserEntryTempo(e);
    for (int g = 0; g < GroupCount; ++g)
        pick->mutes[g] = e.d_part_off[g] != 0;
    return pick;
}

PickPtr CataloguePick(std::int32_t bank, std::int32_t loc) {
    auto pick = std::make_shared<Pick>();
    pick->bank = bank;
    pick->loc = loc;
    return pick;
}

struct Shown {
    std::u16string label;
    bool isMetro = false;
};

// Interface or heard-position thread, under loadMutex, stream stopped.
Shown LoadPick(const Pick& pick) {
    const StyleDef& s = StyleDefs[pick.bank][pick.loc];
    const bool user = pick.userBank >= 0;
    // Whatever choice was waiting is the one being carried out now: nothing
    // is left to switch to at the end of a pass.
    SwitchRequested.store(false, relaxed);
    SwitchAtEnd.store(false, relaxed);
    StyleName.set(ReadCell(s.Name));
    StylePpqn.store(s.ppqn, relaxed);
    TimeSignature.set(ReadCell(s.time_sig));
    LoadStyleFile(ReadCell(s.filename), static_cast<float>(s.ppqn));
    Log(u"dopo di init");
    if (!TempoLock.load(relaxed)) SetTempo(user ? pick.tempo : s.tempo);
    if (user && !KeepMutes.load(relaxed))
        for (int g = 0; g < GroupCount; ++g)
            GroupMute[g].store(pick.mutes[g], relaxed);
    Shown shown;
    if (user) {
        shown.label = pick.name;
        ExtraFile.set(pick.extraFile);
    } else {
        shown.label = StyleName.get();
    }
    shown.isMetro = s.isMetro;
    return shown;
}

// Interface or heard-position thread: the view hands widget changes over.
void Show(const Shown& shown) {
    if (StyleSelectionView* view = selectionView.load(std::memory_order_acquire)) {
        view->SetStyleNameLabel(shown.label);
        view->MetronomeConfig(shown.isMetro);
    }
}

// Interface thread.
bool Select(PickPtr pick) {
    CurBank.store(pick->bank, relaxed);
    CurLoc.store(pick->loc, relaxed);
    currentPick.store(pick, std::memory_order_release);

    auto whilePlaying = [&pick] {
        SwitchRequested.store(true, relaxed);
        // Its kits are read while the old style plays on.
        PrefetchStyleFile(ReadCell(StyleDefs[pick->bank][pick->loc].filename));
        // A running fade-out stops; the next stream starts at full level.
        if (FadeDir.load(relaxed) < 0.0f) {
            FadeDir.store(0.0f, relaxed);
            MixLevel.store(100, relaxed);
        }
    };
    if (StreamIsActive() == BASS_ACTIVE_PLAYING) {
        whilePlaying();
        // A switch made ready whose pass end has not been reached is made
        // again for this choice: several choices give one switch, to the last.
        std::lock_guard lock(loadMutex);
        const HSTREAM ending = OutgoingStreamHandle();
        if (ending != 0 && BassChannelCancelFollow(MidiStream.load(relaxed))) {
            Show(LoadPick(*pick));
            if (const HSTREAM next = MidiStream.load(relaxed); next != 0)
                BassChannelPlayAfter(next, ending);
        }
        return true;
    }
    std::unique_lock lock(loadMutex);
    // A switch at a pattern end may have started the next stream meanwhile.
    if (StreamIsActive() == BASS_ACTIVE_PLAYING) {
        whilePlaying();
        return true;
    }
    const Shown shown = LoadPick(*pick);
    lock.unlock();
    Show(shown);
    return true;
}

} // namespace

void SetStyleSelectionView(StyleSelectionView* view) {
    selectionView.store(view, std::memory_order_release);
}

bool SelectStyle(std::int32_t Bank, std::int32_t Loc) {
    if (!InCatalogue(Bank, Loc)) {
        LogInt(u"SelectStyle: no catalogue cell, bank", Bank);
        return false;
    }
    const std::int32_t slot = UserSlot.load(relaxed);
    if (slot == -1) return Select(CataloguePick(Bank, Loc));

    // UserSlot also moves when an entry is saved into or renamed, and the bank
    // buttons change SelectedBank, all without selecting anything: the entry
    // they name is the one picked only when it names this very style.
    if (PickPtr pick = UserPick(SelectedBank.load(relaxed) - 255, slot);
        pick && pick->bank == Bank && pick->loc == Loc)
        return Select(std::move(pick));
    // Otherwise this reloads the current style (the options panel after a
    // change of output device): the entry recorded at its pick while it still
    // names this style, else the catalogue style.
    if (PickPtr last = currentPick.load(std::memory_order_acquire); last && last->userBank >= 0) {
        PickPtr again = UserPick(last->userBank, last->userSlot);
        if (again && again->bank == Bank && again->loc == Loc) return Select(std::move(again));
    }
    return Select(CataloguePick(Bank, Loc));
}

void SwitchStyleAtPatternEnd(HSTREAM ended) {
    std::lock_guard lock(loadMutex);
    // The user stopped and chose again meanwhile: that choice is loaded.
    if (MidiStream.load(relaxed) != ended) return;
    BASS_ChannelStop(ended);
    PickPtr pick = currentPick.load(std::memory_order_acquire);
    if (!pick) pick = CataloguePick(CurBank.load(relaxed), CurLoc.load(relaxed));
    // The window's part state for the new style (a metronome drops the part
    // requests) is in place before its first pattern start is mixed.
    Show(LoadPick(*pick));
    if (!stoppedByUser.load(relaxed)) BASS_ChannelPlay(MidiStream.load(relaxed), FALSE);
}

void PrepareSwitchAtPatternEnd(HSTREAM ending) {
    std::lock_guard lock(loadMutex);
    if (MidiStream.load(relaxed) != ending || !SwitchAtEnd.load(relaxed) ||
        BASS_ChannelIsActive(ending) != BASS_ACTIVE_PLAYING)
        return;
    PickPtr pick = currentPick.load(std::memory_order_acquire);
    if (!pick) pick = CataloguePick(CurBank.load(relaxed), CurLoc.load(relaxed));
    // The ending stream is kept: it plays to the end of its pass, and its
    // tail rings out under the new style.
    HandOverStream();
    // The window's part state for the new style (a metronome drops the part
    // requests) is in place before its first pattern start is mixed.
    Show(LoadPick(*pick));
    if (const HSTREAM next = MidiStream.load(relaxed); next != 0) {
        BASS_ChannelFlags(next, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        BassChannelPlayAfter(next, ending);
    }
}

namespace {
// Under loadMutex.
bool StopSteps() {
    // A style handed over from stops with the one that follows it.
    const bool outgoing = FreeOutgoingStream();
    if (StreamIsActive() != BASS_ACTIVE_PLAYING) return outgoing;
    const HSTREAM stream = MidiStream.load(relaxed);
    BASS_ChannelStop(stream);
    BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE);
    stoppedByUser.store(true, relaxed);
    return true;
}
} // namespace

bool StartOrStopStream() {
    std::lock_guard lock(loadMutex);
    if (StopSteps()) {
        FadeDir.store(0.0f, relaxed); // an armed fade-in and a running fade-out both end here
        return false;
    }
    stoppedByUser.store(false, relaxed);
    StartStream();
    return true;
}

bool StopStream() {
    std::lock_guard lock(loadMutex);
    return StopSteps();
}

void ResetStyleSelection() {
    currentPick.store(nullptr, std::memory_order_release);
    stoppedByUser.store(false, relaxed);
}
