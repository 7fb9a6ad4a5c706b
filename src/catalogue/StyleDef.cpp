/*
 * Builds the style catalogue: a bank-by-slot grid of StyleDef records, filled from comma-separated
 * rows compiled into the program. FillStyleRows copies the built-in rows into StyleRows, and
 * ParseStyleDefs hands each non-empty row to ParseStyleRow, which checks all eight fields before
 * it writes into the record that the row's bank and slot name. Texts are kept in fixed-size,
 * zero-terminated cells, written by WriteCell and read back by CellView. LoadStyleDefs does not
 * clear the grid, so ClearStyleDefs must run first if slots without a row are to read "empty".
 * BuiltInStyleFile answers from the compiled rows alone, whatever the grid holds.
 */
#include "catalogue/StyleDef.h"

#include "catalogue/Logging.h"

#include <algorithm>
#include <optional>
#include <vector>

// Indexed [bank][slot], and each record also stores its own bank and slot. Until ClearStyleDefs or
// a parse writes a record, it stays zero-filled.
std::array<std::array<StyleDef, StyleSlotCount>, StyleBankCount> StyleDefs{};
// FillStyleRows writes BuiltInRows into the first entries, so StyleRowCount must be at least
// BuiltInStyleCount; the entries after those stay empty.
std::array<std::u16string, StyleRowCount> StyleRows;

// Copies at most TextCellSize - 1 units and always ends with a zero, so a longer text is cut and
// CellView still finds its end. Units behind that zero keep whatever they held before.
void WriteCell(TextCell& cell, std::u16string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), TextCellSize - 1);
    std::copy_n(text.data(), n, cell.data());
    cell[n] = 0;
}

// Runs up to the first zero unit; a cell that holds no zero at all gives its whole length.
std::u16string_view CellView(const TextCell& cell) {
    const auto end = std::find(cell.begin(), cell.end(), u'\0');
    return std::u16string_view(cell.data(), static_cast<std::size_t>(end - cell.begin()));
}

namespace {

// The catalogue as compiled in. Blanks inside the fields are part of them
// ("Hard Rock " keeps its trailing blank). The array takes its size from its
// rows, so a row added or removed without changing BuiltInStyleCount stops
// the build below (data/PATTERNS.md lists what a new style touches).
constexpr std::array BuiltInRows = std::to_array<const char16_t*>({
    u"Metronome 4/4,metro_std.mid,4/4,0,0,120,192,1",
    u"Metronome 3/4,metro_3_4.mid,3/4,0,1,120,192,1",
    u"Metronome 2/4,metro_2_4.mid,2/4,0,2,120,192,1",
    u"Metronome 5/4,metro_5_4.mid,5/4,0,3,120,192,1",
    u"Metronome 6/4,metro_6_4.mid,6/4,0,4,120,192,1",
    u"Metronome 7/4,metro_7_4.mid,7/4,0,5,120,192,1",
    u"Metronome 9/4,metro_9_4.mid,9/4,0,6,120,192,1",
    u"Metr. Merengue,metro_merengue.mid,4/4,0,7,120,192,1",
    u"Metr. 4/4 Cym,metro_cym_4_4.mid,4/4,0,8,120,192,1",
    u"Metr. 3/4 Cym,metro_cym_3_4.mid,3/4,0,9,120,192,1",
    u"Metr. 5/4 Cym,metro_cym_5_4.mid,5/4,0,10,120,192,1",
    u"Metronome 3/8,metro_3_8.mid,3/8,0,11,120,96,1",
    u"Metr. Comp 12/8,metro_12_8.mid,12/8,0,12,120,96,1",
    u"Metro 4/4 Vocal,metro_vocal_4_4.mid,4/4,0,13,120,480,1",
    u"Metro 3/4 Vocal,metro_vocal_3_4.mid,3/4,0,14,120,480,1",
    u"Metro 8/4 Vocal,metro_vocal_8_4.mid,8/4,0,15,120,480,1",
    u"Metronome 5/8,metro_5_8.mid,5/8,0,16,120,96,1",
    u"Metronome 6/8,metro_6_8.mid,6/8,0,17,120,96,1",
    u"Metronome 7/8,metro_7_8.mid,7/8,0,18,120,96,1",
    u"Metronome 9/8,metro_9_8.mid,9/8,0,19,120,96,1",
    u"Metr. Comp 6/8,metro_6_8_combo.mid,6/8,0,20,120,96,1",
    u"Metr. Comp 9/8,metro_9_8_combo.mid,9/8,0,21,120,96,1",
    u"16 Beat 1,16beat1.mid,4/4,1,0,100,480,0",
    u"16 Beat 2,16beat2.mid,4/4,1,1,96,480,0",
    u"Pop English,pop_eng.mid,4/4,1,2,110,480,0",
    u"Manchester Pop,pop_eng2.mid,4/4,1,3,110,480,0",
    u"All Beat style,all_beat1.mid,4/4,1,4,80,480,0",
    u"All Pop style,all_pop.mid,4/4,1,5,80,480,0",
    u"Easy 8 Beat,easy_8beat.mid,4/4,1,6,80,480,0",
    u"Care Beat,carebeat.mid,4/4,1,7,76,480,0",
    u"8 Beat new 1,8beat1.mid,4/4,1,8,84,480,0",
    u"8 Beat new 2,8beat2.mid,4/4,1,9,90,480,0",
    u"16 Beat Fashion,fashion_beat.mid,4/4,1,10,78,480,0",
    u"Gimme Pop Style,gimme_beats.mid,4/4,1,11,144,480,0",
    u"Glory Beat,glory_beat.mid,4/4,1,12,132,480,0",
    u"Tommy Groove,tom_groove.mid,4/4,1,13,120,480,0",
    u"Beat Cycle,beat_cycle.mid,4/4,1,14,140,480,0",
    u"Pop Shuffle,025_pop_shuffle.mid,4/4,1,15,98,480,0",
    u"Walking Beat,030_walking_beat.mid,4/4,1,16,90,480,0",
    u"Water Beat,031_water_beat.mid,4/4,1,17,98,480,0",
    u"Pop Rock Medium,beatrock1.mid,4/4,2,0,134,480,0",
    u"Power Beat rock,power_rock.mid,4/4,2,1,98,480,0",
    u"Rock Shuffle ,rock_shuffle.mid,4/4,2,2,100,480,0",
    u"Rock and Roll ,rockroll.mid,4/4,2,3,154,480,0",
    u"Hard Rock ,hardrock.mid,4/4,2,4,112,480,0",
    u"Latin Rock Mix ,mixlatrock.mid,4/4,2,5,138,480,0",
    u"Pop Rock 80s,pop_rock80.mid,4/4,2,6,104,480,0",
    u"Fast Roll 70s,fastrock70.mid,4/4,2,7,158,480,0",
    u"Ambience Rock,ambiencerock.mid,4/4,2,8,90,480,0",
    u"Soul Rock,soulrock.mid,4/4,2,9,118,480,0",
    u"Fast Shuffle Rock,fastrockshff.mid,4/4,2,10,156,480,0",
    u"Mexicana Rock,mexicanarock.mid,4/4,2,11,154,480,0",
    u"Rock 60yrs,rock_60s.mid,4/4,2,12,112,480,0",
    u"Beat Move 80,rock_80s1.mid,4/4,2,13,124,480,0",
    u"Twist 1,twist1.mid,4/4,2,14,164,480,0",
    u"Twist 2,twist2.mid,4/4,2,15,170,480,0",
    u"Punk Rock,punk.mid,4/4,2,16,168,480,0",
    u"Take Rock,020_take_rock_t168.mid,4/4,2,17,168,480,0",
    u"Rock Radio,017_rock_radio_t112.mid,4/4,2,18,112,480,0",
    u"Rock Go-On,018_rock_go_on_t85.mid,4/4,2,19,85,480,0",
    u"Swing Fast,fast_swing.mid,8/4,3,0,240,480,0",
    u"Jazz 5/4,5_4.mid,5/4,3,1,168,480,0",
    u"Acoustic Jazz,acou_jazz.mid,4/4,3,2,160,480,0",
    u"Dixieland,dixie.mid,4/4,3,3,220,480,0",
    u"Lounge Bossa,bossanova3.mid,4/4,3,4,104,480,0",
    u"Big Band Medium,bigband_med.mid,4/4,3,5,130,480,0",
    u"Moon Ballad,moon_ballad.mid,4/4,3,6,82,480,0",
    u"Jazz Waltz,jazz_waltz.mid,3/4,3,7,165,480,0",
    u"Sergy 5-4,serge_5_4.mid,5/4,3,8,160,480,0",
    u"Gems Big Band 1,gems_bigband1.mid,4/4,3,9,108,480,0",
    u"Gems Big Band 2,gems_bigband1.mid,4/4,3,10,122,480,0",
    u"Sergy Dixie,serge_dixie.mid,4/4,3,11,120,480,0",
    u"Jazz Fusion,jazz_fusion.mid,4/4,3,12,130,480,0",
    u"Slow Shuffle 1,slow_shuffle1.mid,4/4,3,13,102,480,0",
    u"Slow Shuffle 2,slow_shuffle2.mid,4/4,3,14,108,480,0",
    u"Slow Swing,slow_swing.mid,4/4,3,15,64,480,0",
    u"American Jazz,jazz_american.mid,4/4,3,16,92,480,0",
    u"Mambo Standard,mambo_std.mid,4/4,4,0,104,480,0",
    u"Bossanova 1,bossanova1.mid,4/4,4,1,128,480,0",
    u"Bossanova 2,bossanova2.mid,4/4,4,2,140,480,0",
    u"Merengue,merengue.mid,4/4,4,3,130,480,0",
    u"Beguine,beguine1.mid,4/4,4,4,110,480,0",
    u"Samba,latin_samba.mid,4/4,4,5,116,480,0",
    u"Bolero,bolero.mid,4/4,4,6,80,480,0",
    u"Salsa,salsa.mid,4/4,4,7,106,1920,0",
    u"New Beguine,beguine2.mid,4/4,4,8,112,480,0",
    u"Double Bolero,bolerodoub.mid,6/4,4,9,120,480,0",
    u"Fast Bossa 1,newfastbossa.mid,4/4,4,10,96,480,0",
    u"Gems Bossa 1,gems_bossa1.mid,4/4,4,11,130,480,0",
    u"Gems Bossa 2,gems_bossa2.mid,4/4,4,12,114,480,0",
    u"Latin Cha Cha,chacha2.mid,4/4,4,13,125,480,0",
    u"Lambada,lambada.mid,4/4,4,14,118,480,0",
    u"Cool Mambo,mambo_cool.mid,4/4,4,15,110,480,0",
    u"Menaito,menaito.mid,4/4,4,16,94,480,0",
    u"Samba Mosquito,mosambiq.mid,4/4,4,17,120,480,0",
    u"Pata Tap,patatap.mid,4/4,4,18,129,480,0",
    u"New Samba 1,new_samba1.mid,4/4,4,19,120,480,0",
    u"New Samba 2,new_samba2.mid,4/4,4,20,126,480,0",
    u"Slow Bossa,slowbossa.mid,4/4,4,21,88,480,0",
    u"Saint anne Samba,saintannesamba.mid,4/4,4,22,80,480,0",
    u"Latin Napoletan,latin_napoletan.mid,4/4,4,23,135,480,0",
    u"Bachata 1,bachata1.mid,4/4,4,24,130,480,0",
    u"Bachata 2,bachata2.mid,4/4,4,25,132,480,0",
    u"Latin Beat Here,latin_beat_here.mid,4/4,4,26,140,480,0",
    u"Latin Baila Chica,latin_baila_chica.mid,4/4,4,27,120,480,0",
    u"Cumbia 1,cumbia1.mid,4/4,4,28,96,480,0",
    u"Cumbia 2,cumbia2.mid,4/4,4,29,100,480,0",
    u"Samba Rock,samba_rock.mid,4/4,4,30,110,480,0",
    u"Latin Rhumba,021_latin_rhumba.mid,4/4,4,31,106,480,0",
    u"Fast Bossa 2,026_fast_bossa2.mid,4/4,4,32,96,480,0",
    u"Cai Merengue,032_cai_merengue.mid,4/4,4,33,148,480,0",
    u"Cai Rhumba,033_cai_rhumba.mid,4/4,4,34,120,480,0",
    u"Disco Mambo,034_disco_mambo.mid,4/4,4,35,118,480,0",
    u"Fast Salsa,035_fast_salsa.mid,4/4,4,36,180,480,0",
    u"Ice Cumbia,037_ice_cumbia.mid,4/4,4,37,104,480,0",
    u"Beat Midnight,beat_midnight.mid,4/4,5,0,96,480,0",
    u"Ballad slow,slow_ballad.mid,4/4,5,1,60,480,0",
    u"Ballad 80s,80s_ballad.mid,4/4,5,2,76,480,0",
    u"60s Medium,60s_ballad.mid,4/4,5,3,110,480,0",
    u"Slow Rock,slowrock1.mid,4/4,5,4,72,480,0",
    u"Analog Ballad,analogballad.mid,4/4,5,5,76,480,0",
    u"12/8 Slow,12_8ballad.mid,4/4,5,6,72,480,0",
    u"Lento Ballad,amazingballad.mid,4/4,5,7,50,480,0",
    u"Fast Ballad,fast_ballad.mid,4/4,5,8,100,480,0",
    u"Ballad Beat,ballad_beat.mid,4/4,5,9,106,480,0",
    u"Angels Ballad,angels_ballad.mid,4/4,5,10,74,480,0",
    u"Standby Beat,standby_beat.mid,4/4,5,11,108,480,0",
    u"6/8 Hours,6_8hours.mid,6/8,5,12,72,240,0",
    u"Soul Power,power_soul.mid,4/4,6,0,100,480,0",
    u"Moon Reggae,moon_reggae.mid,4/4,6,1,78,480,0",
    u"Funky Roxanne,all_funky.mid,4/4,6,2,80,480,0",
    u"Electro Beat,electro_beat.mid,4/4,6,3,80,480,0",
    u"Standard Blues,blues.mid,4/4,6,4,116,480,0",
    u"Rock and Blues,blues_rock.mid,4/4,6,5,104,480,0",
    u"Gospel Swing,gospel_swing.mid,4/4,6,6,110,480,0",
    u"Cool Funk,cool_funk.mid,4/4,6,7,110,480,0",
    u"Boogie,boogie1.mid,4/4,6,8,120,480,0",
    u"Funky Beats,beats_funk.mid,4/4,6,9,104,480,0",
    u"Moving Town,moving_town.mid,4/4,6,10,130,480,0",
    u"New Reggae,new_reggae.mid,4/4,6,11,120,480,0",
    u"Rhythm and Ballad,r_ballad.mid,4/4,6,12,82,480,0",
    u"Soul of Blues,soul_blues.mid,4/4,6,13,108,480,0",
    u"Electric Reggae,el_reggae.mid,4/4,6,14,88,480,0",
    u"Funky Soul,funky_soul.mid,4/4,6,15,110,480,0",
    u"Liar Beats,010_beat_liar_t92.mid,4/4,6,16,92,480,0",
    u"Anima Funk,029_soul_funk.mid,4/4,6,17,118,480,0",
    u"Shuffle Reaggae,038_shuffle_reggae.mid,4/4,6,18,125,480,0",
    u"Fox Trot 1,foxtrot1.mid,4/4,7,0,168,480,0",
    u"Fox Trot 2,foxtrot2.mid,4/4,7,1,175,480,0",
    u"Tango Standard ,tango_std.mid,4/4,7,2,118,480,0",
    u"Waltz 6/4 ,6_4waltz.mid,6/4,7,3,100,480,0",
    u"Waltz Standard,waltzer_std.mid,3/4,7,4,178,480,0",
    u"Rhumba,trad_rumba.mid,4/4,7,5,112,480,0",
    u"Foxy Band,foxtrot3.mid,4/4,7,6,140,480,0",
    u"Cha Cha,chacha.mid,4/4,7,7,118,480,0",
    u"Sergy Tango,sergy_tango.mid,4/4,7,8,118,480,0",
    u"Two Step,two_step.mid,4/4,7,9,166,480,0",
    u"Waltz Moderato,waltz_moderato.mid,3/4,7,10,110,480,0",
    u"Slow Pop Rhumba,slow_pop_rhumba.mid,4/4,7,11,100,480,0",
    u"Blue Beguine,beguine_blue.mid,4/4,7,12,100,480,0",
    u"Penguin Dance,016_penguin_dance_t162.mid,4/4,7,13,162,480,0",
    u"Free Tango,027_free_tango.mid,4/4,7,14,140,480,0",
    u"Country Pop,country_pop.mid,4/4,8,0,140,480,0",
    u"Country Rock,country_rock.mid,4/4,8,1,130,480,0",
    u"Country Shuffle 1 ,country_shuffle1.mid,4/4,8,2,118,480,0",
    u"Country Shuffle 2 ,country_shuffle2.mid,4/4,8,3,114,480,0",
    u"Slow Riding ,slow_ride.mid,4/4,8,4,107,480,0",
    u"All Country style ,all_country.mid,4/4,8,5,80,480,0",
    u"Folk Pop ,folkpop.mid,4/4,8,6,90,480,0",
    u"Country Swing ,countryswing.mid,4/4,8,7,150,480,0",
    u"Band Grass,band_grass.mid,4/4,8,8,154,480,0",
    u"Country Rock New,country_rock_new.mid,4/4,8,9,120,480,0",
    u"Country 2/4,country_2_4.mid,2/4,8,10,100,480,0",
    u"Train Tempo,train_tempo.mid,4/4,8,11,140,480,0",
    u"Country Swing,country_swing.mid,4/4,8,12,188,480,0",
    u"Country Waltz,country_waltz.mid,3/4,8,13,86,480,0",
    u"Waltzer Italian,waltzer_ita.mid,3/4,9,0,160,480,0",
    u"Flamenco,flamenco.mid,4/4,9,1,104,480,0",
    u"Tango Argentina,argentina_tango.mid,4/4,9,2,110,480,0",
    u"Polka,polka.mid,4/4,9,3,116,480,0",
    u"Charleston,charleston.mid,4/4,9,4,120,480,0",
    u"Jive,jive.mid,4/4,9,5,200,480,0",
    u"German March,german_march.mid,4/4,9,6,112,480,0",
    u"Boogie,boogie.mid,4/4,9,7,150,480,0",
    u"Grand Polka,grand_polka.mid,4/4,9,8,120,480,0",
    u"Orchestral Waltz,orchestral_waltz.mid,3/4,9,9,96,480,0",
    u"Italian Mazurka,italian_mazurka.mid,3/4,9,10,148,480,0",
    u"Musette Waltz,musette_waltz.mid,3/4,9,11,204,480,0",
    u"Sergy Polka,sergy_polka.mid,4/4,9,12,112,480,0",
    u"RagTime,ragtime.mid,4/4,9,13,110,480,0",
    u"Sergy & Rossini,sergy_e_rossini.mid,4/4,9,14,142,480,0",
    u"Orchestral March,orch_march.mid,4/4,9,15,168,480,0",
    u"Band Polka,band_polka.mid,4/4,9,16,140,480,0",
    u"Vienna Waltz,vienna_waltz.mid,3/4,9,17,146,480,0",
    u"Bavarian Polka,bavarian_polka.mid,4/4,9,18,136,480,0",
    u"Bella Ciao,015_bella_ciao_t145.mid,4/4,9,19,145,480,0",
    u"Can Can,012_can_can_t154.mid,4/4,9,20,154,480,0",
    u"Spanish Flamenco,043_spainflamenco.mid,4/4,9,21,114,480,0",
    u"Flamenco 3/4,044_flamenco_3_4.mid,3/4,9,22,167,384,0",
    u"House Groove,deep_dance.mid,4/4,10,0,120,480,0",
    u"Dance 70,dance_70.mid,4/4,10,1,112,480,0",
    u"Disco Samba,discosamba.mid,4/4,10,2,120,480,0",
    u"Disco 80s,dance80.mid,4/4,10,3,120,480,0",
    u"Hop Hip,hip_hop.mid,4/4,10,4,90,480,0",
    u"Soft Dance,soft_dance.mid,4/4,10,5,118,480,0",
    u"Dance 90,dance_90.mid,4/4,10,6,134,480,0",
    u"Reggaeton,reggaeton.mid,4/4,10,7,90,480,0",
    u"Gipsy Dance,gipsy_dance.mid,4/4,10,8,122,480,0",
    u"Macarena Mix,macarena.mid,4/4,10,9,100,480,0",
    u"Despa Rhythm,desparitmo.mid,4/4,10,10,90,480,0",
    u"Bomb! Dance,bombasty.mid,4/4,10,11,98,480,0",
    u"Dance Merengue,merenguevuelta.mid,4/4,10,12,144,480,0",
    u"YM Cool Dance 78,ymcooldance.mid,4/4,10,13,124,480,0",
    u"Dance Hall,hall_dance.mid,4/4,10,14,104,480,0",
    u"Kizomba,kizomba.mid,4/4,10,15,88,480,0",
    u"Funks Town,funky_town.mid,4/4,10,16,120,480,0",
    u"Funks UpTown,funky_uptown.mid,4/4,10,17,115,480,0",
    u"Dance 2000,dance2000.mid,4/4,10,18,120,480,0",
    u"Dance 2001,dance2001.mid,4/4,10,19,138,480,0",
    u"Dance Electro,dance_electro.mid,4/4,10,20,120,480,0",
    u"M-Dance,011_m_dance_t125.mid,4/4,10,21,125,480,0",
    u"Dance Lolita,014_dance_lolita_t115.mid,4/4,10,22,115,480,0",
    u"Latin Dance Loud,019_latin_loud_t130.mid,4/4,10,23,130,480,0",
    u"When Dance,022_when_dance.mid,4/4,10,24,100,480,0",
    u"Danza del Sol,023_danza_sol.mid,4/4,10,25,112,480,0",
    u"Tick Tack,028_tick_tack.mid,4/4,10,26,101,480,0",
    u"Jerus Dance,024_jerusdance.mid,4/4,10,27,123,480,0",
    u"Hello Hand Dance,036_hello_hand_dance.mid,4/4,10,28,118,480,0",
    u"House & Funk,046_funk_house.mid,4/4,10,29,112,384,0",
    u"Limbo Rock,limbo_rock.mid,4/4,11,0,92,480,0",
    u"Hully Gully,hully.mid,4/4,11,1,126,480,0",
    u"Cajun,cajun.mid,4/4,11,2,120,480,0",
    u"Soukous,soukous.mid,4/4,11,3,118,480,0",
    u"Modern Enka,modern_enka.mid,4/4,11,4,72,480,0",
    u"Keroncn,keroncn.mid,4/4,11,5,110,480,0",
    u"Turkish,turkish.mid,4/4,11,6,87,480,0",
    u"Tarantella,tarantella.mid,4/4,11,7,120,480,0",
    u"Hully Dance,hully_gully2.mid,4/4,11,8,140,480,0",
    u"Indian Pop 1,indianpop1.mid,4/4,11,9,200,480,0",
    u"Indian Pop 2,indianpop2.mid,4/4,11,10,126,480,0",
    u"Zydeco,zydeco.mid,4/4,11,11,96,480,0",
    u"Arrocha 1,001_arrocha_1_t140.mid,4/4,11,12,140,480,0",
    u"Arrocha 2,002_arrocha_2_t150.mid,4/4,11,13,150,480,0",
    u"Axe 1,003_axe_1_t138.mid,4/4,11,14,138,480,0",
    u"Axe 2,004_axe_2_t145.mid,4/4,11,15,145,480,0",
    u"Brazil Bolero,005_bolero_1_t106.mid,4/4,11,16,106,480,0",
    u"Forr\u00f2,006_forro_1_t180.mid,4/4,11,17,180,480,0",
    u"Xote 1,007_xote_1_t84.mid,4/4,11,18,84,480,0",
    u"Xote 2,008_xote_2_t86.mid,4/4,11,19,86,480,0",
    u"Pizzica Salentina,009_pizzica_t_165.mid,4/4,11,20,165,480,0",
    u"Tarantella Napoli,013_napoli_tarantella_t128.mid,4/4,11,21,165,480,0",
    u"Songo,039_songo.mid,4/4,11,22,200,480,0",
    u"Tamurriata Black,045_tammuriata.mid,4/4,11,23,120,384,0",
    u"Forr\u00f2 Brazilian,047_forro2.mid,4/4,11,24,95,120,0",
    u"Guaguanc\u00f2,040_guaguanco.mid,4/4,11,25,110,120,0",
    u"Dangdut,041_dangdut.mid,4/4,11,26,172,480,0",
    u"Mexican Waltzer,042_mexwaltz.mid,4/4,11,27,160,480,0",
});
static_assert(BuiltInRows.size() == BuiltInStyleCount,
              "the catalogue's rows and BuiltInStyleCount (StyleDef.h) must agree");

// A plain decimal integer made of digits only that fits in 32 bits unsigned.
std::optional<std::uint32_t> ParseNumber(std::u16string_view field) {
    // Ten digits are the most that UINT32_MAX (4294967295) has, so a longer field is refused
    // before the loop, and at most 9999999999 is summed, which 64 bits hold without overflow.
    // Leading zeros count toward the ten: "007" gives 7, but the eleven-character "00000000007" is
    // refused.
    if (field.empty() || field.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char16_t c : field) {
        // Signs, blanks and any other unit refuse the field, so neither "120 " nor "+120" is a
        // number.
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    // 4294967295 passes; 4294967296 is refused here.
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Gives every slot a placeholder: name "empty", no file, 4/4, tempo 120, ppqn 480 and not a
// metronome. Its bank and loc are set to the slot's own place in the grid, as ParseStyleRow does
// for parsed rows.
void ClearStyleDefs() {
    for (int b = 0; b < StyleBankCount; ++b) {
        for (int s = 0; s < StyleSlotCount; ++s) {
            StyleDef& d = StyleDefs[b][s];
            // Filling with zeros first clears what an earlier, longer text left behind the
            // terminator WriteCell writes. The filename cell gets only this fill, so it reads as
            // empty.
            d.Name.fill(0);
            WriteCell(d.Name, u"empty");
            d.filename.fill(0);
            d.time_sig.fill(0);
            WriteCell(d.time_sig, u"4/4");
            d.bank = static_cast<std::uint8_t>(b);
            d.loc = static_cast<std::uint8_t>(s);
            d.tempo = 120;
            d.ppqn = 480;
            d.isMetro = false;
        }
    }
}

// Parses over the grid as it stands: slots that no row names keep what they held, so call
// ClearStyleDefs first for a fresh catalogue.
void LoadStyleDefs() {
    ParseStyleDefs();
}

// Every row is cleared first, so entries past the built-in ones are empty and ParseStyleDefs
// passes over them.
void FillStyleRows() {
    for (auto& row : StyleRows)
        row.clear();
    for (std::size_t i = 0; i < BuiltInRows.size(); ++i)
        StyleRows[i] = BuiltInRows[i];
}

// Rows are applied in order, so a later row for the same bank and slot overwrites an earlier one.
void ParseStyleDefs() {
    FillStyleRows();
    for (const auto& row : StyleRows) {
        // An empty row is passed over without a log entry.
        if (row.empty()) continue;
        // A refused row is logged with its text and leaves its slot untouched, because
        // ParseStyleRow writes nothing until every check has passed.
        if (!ParseStyleRow(row)) LogPair(u"Style row skipped", row);
    }
}

// Finds the file name of a built-in style without reading StyleDefs, so it gives the same answer
// before any load and after the grid has been changed. Rows are split and checked as ParseStyleRow
// does them, but no grid bound is needed, since only a row naming exactly this bank and slot is
// taken. For example, bank 2, slot 4 gives "hardrock.mid". An empty result means no row matched; a
// negative bank, cast to unsigned, matches none of the rows.
std::u16string BuiltInStyleFile(int bank, int slot) {
    std::u16string file;
    for (const char16_t* text : BuiltInRows) {
        const std::u16string_view row(text);
        std::vector<std::u16string_view> fields;
        // Splitting at every comma keeps empty fields: a trailing comma adds an empty last field,
        // and an empty row gives one empty field.
        for (std::size_t start = 0;;) {
            const std::size_t comma = row.find(u',', start);
            fields.push_back(row.substr(start, comma == row.npos ? row.npos : comma - start));
            if (comma == row.npos) break;
            start = comma + 1;
        }
        // A later row for the same slot replaces an earlier one, as there.
        if (fields.size() >= 8 && ParseNumber(fields[3]) == static_cast<std::uint32_t>(bank) &&
            ParseNumber(fields[4]) == static_cast<std::uint32_t>(slot) && ParseNumber(fields[5]) &&
            ParseNumber(fields[6]) && (fields[7] == u"0" || fields[7] == u"1"))
            file = std::u16string(fields[1]);
    }
    return file;
}

bool ParseStyleRow(std::u16string_view row) {
    std::vector<std::u16string_view> fields;
    std::size_t start = 0;
    // Nothing is trimmed: "Rock Shuffle ,rock_shuffle.mid,4/4,2,2,100,480,0" gives eight fields,
    // the first being "Rock Shuffle " with its blank, stored in bank 2, slot 2.
    while (true) {
        const std::size_t comma = row.find(u',', start);
        fields.push_back(row.substr(start, comma == row.npos ? row.npos : comma - start));
        if (comma == row.npos) break;
        start = comma + 1;
    }
    // More than eight fields are accepted and the extra ones ignored; a row with fewer, such as
    // one without its metronome flag, is refused.
    if (fields.size() < 8) return false;

    const auto bank = ParseNumber(fields[3]);
    const auto slot = ParseNumber(fields[4]);
    const auto tempo = ParseNumber(fields[5]);
    const auto ppqn = ParseNumber(fields[6]);
    if (!bank || !slot || !tempo || !ppqn) return false;
    // Bank and slot are compared, unsigned, with the grid sizes, so a row whose bank or slot lies
    // beyond the grid is refused and logged, not stored.
    if (*bank >= StyleBankCount || *slot >= StyleSlotCount) return false;
    // Only exactly "0" or "1" passes; "01" is refused here even though ParseNumber would read it.
    if (fields[7] != u"0" && fields[7] != u"1") return false;

    // Every check is done before this point, so a refused row never leaves a half-written record.
    StyleDef& d = StyleDefs[*bank][*slot];
    WriteCell(d.Name, fields[0]);
    WriteCell(d.filename, fields[1]);
    WriteCell(d.time_sig, fields[2]);
    // Both values are below the grid sizes checked above, so narrowing them to a byte keeps them
    // whole as long as those sizes are at most 256.
    d.bank = static_cast<std::uint8_t>(*bank);
    d.loc = static_cast<std::uint8_t>(*slot);
    // Tempo and ppqn are taken without a range check, 0 included.
    d.tempo = *tempo;
    d.ppqn = *ppqn;
    // Flag "1" marks a metronome style; in the built-in rows, those are the 22 rows of bank 0.
    d.isMetro = fields[7] == u"1";
    return true;
}
