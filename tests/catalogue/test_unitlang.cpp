/*
 * Tests how the language is chosen and which texts it gives. GetOSLanguage takes the first usable
 * value from LANGUAGE, LC_ALL, LC_MESSAGES and LANG and turns it into a tag. ChooseLanguage
 * applies that tag to the global message texts, and SetLanguage switches them directly.
 */
#include "catalogue/UnitLang.h"
#include "test_options_temphome.h"

#include <gtest/gtest.h>

namespace {

// Every locale variable the language choice looks at, set for one test.
struct LocaleEnv {
    // All four variables are set for each case, so a value from the surrounding environment cannot
    // win over the one under test.
    LocaleEnv(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
        : a("LANGUAGE", language), b("LC_ALL", lcAll), c("LC_MESSAGES", lcMessages),
          d("LANG", lang) {}
    ScopedEnv a, b, c, d;
};

} // namespace

TEST(UnitLang, OsLanguageComesFromTheFirstSetVariable) {
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang;
        std::u16string expected;
    };
    // Cases include: "it:en" gives "it" because only the first colon entry counts; ":fr_CA:en"
    // skips the empty entry; an empty LANGUAGE falls through to LC_ALL; ".UTF-8" and "@euro" are
    // dropped and "_" becomes "-"; C, C.UTF-8 and POSIX give "en"; nothing set gives "".
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "it_IT.UTF-8", u"it-IT"},
        {"it:en", nullptr, nullptr, "de_DE.UTF-8", u"it"},
        {":fr_CA:en", nullptr, nullptr, nullptr, u"fr-CA"},
        {"", "en_GB.UTF-8", "it_IT.UTF-8", "it_IT.UTF-8", u"en-GB"},
        {nullptr, nullptr, "it_CH.UTF-8@euro", "en_US.UTF-8", u"it-CH"},
        {nullptr, nullptr, nullptr, "C", u"en"},
        {nullptr, nullptr, nullptr, "C.UTF-8", u"en"},
        {nullptr, nullptr, nullptr, "POSIX", u"en"},
        {nullptr, nullptr, nullptr, nullptr, u""},
    };
    for (const Case& c : cases) {
        LocaleEnv env(c.language, c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(GetOSLanguage(), c.expected) << (c.lang ? c.lang : "-");
    }
}

TEST(UnitLang, ChoiceAtStartFollowsTheSystemLanguage) {
    struct Case {
        const char* lang;
        bool italian;
    };
    const Case cases[] = {{"it_IT.UTF-8", true}, {"it", true},           {"de_DE.UTF-8", false},
                          {"fr", false},         {"en_US.UTF-8", false}, {nullptr, false}};
    for (const Case& c : cases) {
        LocaleEnv env(nullptr, nullptr, nullptr, c.lang);
        // Starting from Italian means a case expecting "YES" proves ChooseLanguage replaced the
        // earlier choice.
        SetLanguage(u"it"); // whatever was there before is replaced
        ChooseLanguage();
        EXPECT_EQ(MsgYes, c.italian ? u"SI" : u"YES") << (c.lang ? c.lang : "-");
    }
}

TEST(UnitLang, ItalianAndEnglishWordingsAreExact) {
    SetLanguage(u"it");
    EXPECT_EQ(MsgWelcome, u"Benvenuti in Bellwick\r\n"
                          u"NB: Al primo avvio saranno settate le impostazioni di default");
    EXPECT_EQ(MsgNoticeDontShow, u"Non mostrare pi\u00f9");
    EXPECT_EQ(MsgConfirmMove, u"Confermi di voler SPOSTARE il/i file in questa cartella?\r"
                              u"NB. Il/i file saranno cancellati dalla cartella d'origine.");
    EXPECT_EQ(MsgGalleryFolder, u"Cartella Galleria");
    EXPECT_EQ(MsgFound, u"Trovati : ");

    SetLanguage(u"en");
    EXPECT_EQ(MsgWelcome, u"Welcome in Bellwick\r\nNB: Default Settings will be used at first "
                          u"time start");
    EXPECT_EQ(MsgConfirmMove, u"Do you want move your file/s in this folder?\r"
                              u"NB. Files will be deleted from previous folder.");
    EXPECT_EQ(MsgGalleryFolder, u"Gallery Folder");
    // Leading and trailing blanks are part of the texts.
    EXPECT_EQ(MsgFilesMoved, u" file/s moved.");
    EXPECT_EQ(MsgConfirmDelete, u"Are you sure you want delete ");
    EXPECT_EQ(MsgFound, u"Found : ");
    EXPECT_EQ(MsgNoticeLater, u"Show this later..");
}

TEST(UnitLang, OnlyExactLanguageCodesChangeTheTexts) {
    // Starting from English, each rejected code must leave "Cancel" in place.
    SetDefaultLanguage();
    for (std::u16string_view code : {u"It", u"IT", u"ita", u"EN", u"de", u""}) {
        SetLanguage(code);
        EXPECT_EQ(MsgCancel, u"Cancel") << std::string(code.begin(), code.end());
    }
    SetLanguage(u"it");
    // An unmatched code after "it" keeps Italian, so a rejected code changes nothing and does not
    // fall back to the default.
    SetLanguage(u"EN");
    EXPECT_EQ(MsgCancel, u"Annulla");
    // The texts are global, so the default is put back for the tests that follow.
    SetDefaultLanguage();
}
