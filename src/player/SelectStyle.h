// Making a catalogue style, or a user-bank entry that points to one, the
// current style. While the stream is stopped the style loads at once; while it
// plays the choice is only recorded and the player switches when the end of
// the current pass is heard.
#pragma once

#include "audio/bass.h"

#include <cstdint>
#include <string>

// What a style selection changes in the main window. The main window
// implements it; the player never touches a widget.
class StyleSelectionView {
public:
    virtual ~StyleSelectionView() = default;
    // Called on the interface thread, or on the heard-position thread after a
    // switch at a pattern end: an implementation hands the change over to the
    // interface thread (a queued call) whenever it is called from elsewhere.
    virtual void SetStyleNameLabel(const std::u16string& name) = 0;
    // The part buttons for a metronome style (disabled, requests dropped) or
    // any other (enabled). Same threads as above.
    virtual void MetronomeConfig(bool isMetro) = 0;
};

// The view the selection reports to; nullptr for none (tools, tests). The view
// must outlive the audio stream.
void SetStyleSelectionView(StyleSelectionView* view);

// Interface thread. Bank 0..15 and Loc 0..63 name a cell of StyleDefs. When
// UserSlot is not -1 the pick is the user entry UserBanks[SelectedBank - 255]
// [UserSlot] when that entry names Bank and Loc; the entry is recorded with
// the pick and used for any later load of this selection, so a bank button or
// a save into another entry in between does not change what plays. Returns
// false, changing nothing, when Bank/Loc lie outside the catalogue (as an
// empty or damaged entry's do).
bool SelectStyle(std::int32_t Bank, std::int32_t Loc);

// Heard-position thread (SyncPatternEnd): stop the stream whose end was
// heard, load the style last chosen and play it from its start. Nothing
// happens when another stream was loaded meanwhile; when START / STOP stopped
// playback meanwhile, the new style is loaded and stays stopped.
void SwitchStyleAtPatternEnd(HSTREAM ended);

// Heard-position thread (offline: the render call), soon after the switch
// was decided at a beat of `ending`: loads the style last chosen while
// `ending` plays out its pass, and has it follow that pass from the frame
// where it ends. Nothing happens when another stream was loaded meanwhile,
// the stream was stopped, or the switch was already carried out.
void PrepareSwitchAtPatternEnd(HSTREAM ending);

// Interface thread: START / STOP. Acts on the stream that plays or is about
// to: a style switch at a pattern end under way on the heard-position thread
// finishes first. Playing: stops, rewinds to the start of the file and ends
// an armed or running fade. Otherwise: StartStream. True when it started.
bool StartOrStopStream();

// Interface thread: the stop alone (the Escape key, the end of a fade-out),
// under the same rule: stops the stream and rewinds it to the start of the
// file when it plays. True when it stopped it.
bool StopStream();

// Forgets the recorded user entry and START / STOP's last press (tests;
// ResetPlayState does not know them).
void ResetStyleSelection();
