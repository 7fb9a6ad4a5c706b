/*
 * Holds the drum-kit, tempo and group-word tables and the button feedback path. Kit names exist
 * twice. KitNames holds plain copies for the interface thread and is filled by FillKitNames.
 * Prepared holds shared texts built once at start-up, and KitNameShared hands them to any thread
 * only after FillKitNames has published KitNamesFilled. ButtonFeedback turns the FeedbackMode
 * option into a pulse length, and Vibrate passes it to the handler SetVibrateHandler stored, or
 * drops it when none is set.
 */
#include "catalogue/Lookup.h"

#include "catalogue/Options.h"

#include <memory>

std::array<std::u16string, KitCount> KitNames;

namespace {

constexpr std::u16string_view UnknownKit = u"* UNKNOWN KIT";

// Only 41 programs have names; KitNameOf gives UnknownKit for every other program number, for
// example 10 or 127.
constexpr struct {
    std::uint8_t program;
    std::u16string_view name;
} NamedKits[] = {
    {0, u"Kit Real Std 1"},    {1, u"Kit Pop"},          {2, u"Kit Ambience"},
    {3, u"Kit Acustic"},       {4, u"Kit Standard GM"},  {5, u"Kit Multi Pro"},
    {6, u"Kit Multi Pro Dry"}, {7, u"Kit Real Std 2"},   {8, u"Kit Real Room"},
    {9, u"Kit Room GM"},       {16, u"Kit Gate Power"},  {17, u"Kit Power GM"},
    {18, u"Kit Rock"},         {19, u"Kit 80s Rock"},    {24, u"Kit Electronic"},
    {25, u"Kit TR808"},        {26, u"Kit House"},       {27, u"Kit Dance"},
    {28, u"Kit Analogue"},     {32, u"Kit Jazz 1"},      {33, u"Kit Live"},
    {34, u"Kit Quartet"},      {35, u"Kit Jazz 2"},      {40, u"Kit Brush 1"},
    {41, u"Kit Brush 2"},      {48, u"Kit Orchestra"},   {50, u"Kick And Snare 1"},
    {51, u"Kick And Snare 2"}, {55, u"Kit Vocal"},       {56, u"Kit SFX 1"},
    {57, u"Kit SFX 2"},        {64, u"Kit Std Pro 1"},   {65, u"Kit Room"},
    {66, u"Kit Std Pro 2"},    {67, u"Kit Power"},       {96, u"Rock Kit ICE"},
    {97, u"Pop Kit ICE"},      {98, u"Funky Kit ICE"},   {99, u"Reggae Kit ICE"},
    {100, u"Trap Kit ICE"},    {101, u"HipHop Kit ICE"},
};

// Linear search, first match wins; a program outside 0..255 can never equal the 8-bit field, so it
// also gives UnknownKit.
std::u16string_view KitNameOf(int program) {
    for (const auto& kit : NamedKits)
        if (kit.program == program) return kit.name;
    return UnknownKit;
}

struct PreparedKits {
    std::array<SharedText::Ptr, KitCount> names;
    SharedText::Ptr empty;
};

// Built once and never changed, so the mixing thread may read it while the
// interface thread runs FillKitNames.
const PreparedKits& Prepared() {
    // All 128 entries are filled, unnamed programs with the UnknownKit text, so no index below
    // KitCount yields a null pointer.
    static const PreparedKits kits = [] {
        PreparedKits k;
        for (int p = 0; p < KitCount; ++p)
            k.names[p] = std::make_shared<const std::u16string>(KitNameOf(p));
        k.empty = std::make_shared<const std::u16string>();
        return k;
    }();
    return kits;
}
// Built at start, before any audio thread exists.
[[maybe_unused]] const PreparedKits& PreparedAtStart = Prepared();

// Written only by FillKitNames with a release store; the acquire load in KitNameShared pairs with
// it, so a reader that sees true also sees the names assigned before it.
std::atomic<bool> KitNamesFilled{false};

constexpr std::u16string_view GroupWords[7] = {u"BD ",  u"SN ",  u"TOM ", u"HAT ",
                                               u"CRH ", u"PCS ", u"OTH "};

std::atomic<VibrateHandler> VibrateTo{nullptr};

template <typename IsSet> std::u16string JoinGroupWords(std::size_t count, IsSet isSet) {
    std::u16string text;
    // Stops at seven even when more flags are given, so the eighth atomic flag is never read;
    // flags {true, false, true} give "BD TOM ".
    for (std::size_t g = 0; g < count && g < 7; ++g)
        if (isSet(g)) text += GroupWords[g];
    return text;
}

} // namespace

void FillKitNames() {
    for (int p = 0; p < KitCount; ++p)
        KitNames[p] = KitNameOf(p);
    KitNamesFilled.store(true, std::memory_order_release);
}

// Any thread, also the mixing thread: no allocation, no lock.
const SharedText::Ptr& KitNameShared(std::uint8_t program) {
    const PreparedKits& kits = Prepared();
    // Program 200 gives the empty text; so does any program, even a named one such as 0, before
    // FillKitNames has stored the flag.
    if (program >= KitCount || !KitNamesFilled.load(std::memory_order_acquire)) return kits.empty;
    return kits.names[program];
}

std::u16string_view TempoName(std::uint32_t bpm) {
    static constexpr struct {
        std::uint32_t upTo;
        std::u16string_view term;
    } terms[] = {
        {24, u"Larghissimo"},  {35, u"Grave"},
        {49, u"Largo"},        {59, u"Lento"},
        {65, u"Larghetto"},    {70, u"Adagio"},
        {75, u"Adagietto"},    {85, u"Andante"},
        {96, u"Andantino"},    {109, u"Andante moderato"},
        {118, u"Moderato"},    {125, u"Allegro moderato"},
        {167, u"Allegro"},     {171, u"Vivace"},
        {176, u"Vivacissimo"}, {199, u"Presto"},
        {310, u"Prestissimo"}, {999, u"!!Aliens!!"},
    };
    if (bpm == 0) return {};
    // Terms are in rising order and the first upper bound not below bpm wins: 120 passes
    // Moderato's 118 and stops at Allegro moderato's 125.
    for (const auto& t : terms)
        if (bpm <= t.upTo) return t.term;
    return {};
}

std::u16string PartMuteText(std::span<const bool> flags) {
    return JoinGroupWords(flags.size(), [&](std::size_t g) { return flags[g]; });
}

std::u16string PartMuteText(std::span<const std::uint8_t> flags) {
    return JoinGroupWords(flags.size(), [&](std::size_t g) { return flags[g] != 0; });
}

std::u16string PartMuteText(const std::array<std::atomic<bool>, 8>& flags) {
    return JoinGroupWords(flags.size(),
                          [&](std::size_t g) { return flags[g].load(std::memory_order_relaxed); });
}

std::int32_t FeedbackDuration(std::uint8_t mode) {
    static constexpr std::int32_t durations[] = {0, 35, 60, 150, 250};
    // Mode 2 gives 60 ms; mode 5 or above falls outside the table and gives 0.
    return mode < std::size(durations) ? durations[mode] : 0;
}

void ButtonFeedback() {
    const std::int32_t ms = FeedbackDuration(FeedbackMode.load(std::memory_order_relaxed));
    if (ms > 0) Vibrate(ms);
}

void Vibrate(std::int32_t milliseconds) {
    // The pointer is read once, so the test and the call use the same handler even if another
    // thread replaces it in between.
    if (const VibrateHandler handler = VibrateTo.load()) handler(milliseconds);
}

void SetVibrateHandler(VibrateHandler handler) {
    VibrateTo.store(handler);
}
