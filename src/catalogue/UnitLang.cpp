/*
 * Holds the process-wide interface texts and fills them in English or Italian from one table that
 * pairs each text's address with its two wordings. SetLanguage walks that table and overwrites
 * every text in one pass, so the texts are never left in a mix of two languages, and any other tag
 * leaves them all as they were. The language comes from the environment: FirstLanguageSetting
 * reads LANGUAGE, then LC_ALL, LC_MESSAGES and LANG; GetOSLanguage trims that to a tag; and
 * ChooseLanguage sets English first, so every text is filled even when the tag is neither "it" nor
 * "en".
 */
#include "catalogue/UnitLang.h"

#include <cstdlib>
#include <string>

// Each text starts as an empty string, and nothing in this file fills it except its row in
// Wordings below. Each global declared here has exactly one row there.
std::u16string MsgOverwriteUser;
std::u16string MsgWelcome;
std::u16string MsgBpmEvery;
std::u16string MsgBars;
std::u16string MsgApplyOptions;
std::u16string MsgNoticeOk;
std::u16string MsgNoticeDontShow;
std::u16string MsgNoticeLater;
std::u16string MsgPressHomeToExit;
std::u16string MsgFilesMoved;
std::u16string MsgFilesNotMoved;
std::u16string MsgFilesCopied;
std::u16string MsgFilesNotCopied;
std::u16string MsgSelectFile;
std::u16string MsgNoFolderCutCopy;
std::u16string MsgSelectFileOrFolder;
std::u16string MsgCannotDeleteFolder;
std::u16string MsgConfirmDeleteFolder;
std::u16string MsgConfirmDelete;
std::u16string MsgCreateFolder;
std::u16string MsgFolderName;
std::u16string MsgNewFolder;
std::u16string MsgCreateFolderError;
std::u16string MsgFolderExists;
std::u16string MsgConfirmMove;
std::u16string MsgConfirmCopy;
std::u16string MsgConfirmDeleteFile;
std::u16string MsgCancel;
std::u16string MsgGalleryFolder;
std::u16string MsgFolderMissing;
std::u16string MsgScanning;
std::u16string MsgFound;
std::u16string MsgNoCompatibleFiles;
std::u16string MsgYes;
std::u16string MsgDownloadFolder;
std::u16string MsgRootFolders;
std::u16string MsgInternalSD;
std::u16string MsgExternalSD;
std::u16string MsgNoAudioDevice;
std::u16string MsgCopyingFile;
std::u16string MsgMovingFile;
std::u16string MsgDocumentNotShown;
std::u16string MsgCannotShowPicture;
std::u16string MsgCannotSaveFile;
std::u16string MsgCannotListFolder;
std::u16string MsgTextCut;
std::u16string MsgEntryWithoutStyle;
std::u16string MsgBankDamaged;
std::u16string MsgBankUnreadable;
std::u16string MsgBankChangedOnDisk;
std::u16string MsgProgramDataMissing;
std::u16string MsgStyleFilesMissing;
std::u16string MsgSoundFontMissing;
std::u16string MsgQuickReferenceMissing;

namespace {

// One row of the language table: the global it fills and its two wordings. It keeps only pointers,
// to globals and to string literals with static storage, so the table stays valid for the whole
// run and needs no construction order.
struct Wording {
    // The address of the global that SetLanguage overwrites. It is a constant address, so the
    // table can be built before the globals themselves are constructed.
    std::u16string* text;
    // Both wordings must be non-null zero-terminated literals, because SetLanguage assigns them
    // straight into a std::u16string.
    const char16_t* english;
    const char16_t* italian;
};

// clang-format off
const Wording Wordings[] = {
    {&MsgOverwriteUser,
     u"Overwrite current USER?",
     u"Sovrascrivere nella posizione corrente?"},
    {&MsgWelcome,
     u"Welcome in Bellwick\r\nNB: Default Settings will be used at first time start",
     u"Benvenuti in Bellwick\r\nNB: Al primo avvio saranno settate le impostazioni di default"},
    {&MsgBpmEvery,
     u"BPM every",
     u"BPM ogni"},
    {&MsgBars,
     u"Bar/s",
     u"Misura/e"},
    {&MsgApplyOptions,
     u"Apply Options",
     u"Applica opzioni"},
    {&MsgNoticeOk,
     u"OK / ACCEPT",
     u"OK / ACCETTA"},
    {&MsgNoticeDontShow,
     u"Don't show again",
     u"Non mostrare più"},
    {&MsgNoticeLater,
     u"Show this later..",
     u"Più tardi.."},
    {&MsgPressHomeToExit,
     u"Press HOME button to exit",
     u"Premi il tasto HOME per uscire"},
    {&MsgFilesMoved,
     u" file/s moved.",
     u" file spostato/i."},
    {&MsgFilesNotMoved,
     u" file/s cannot be moved. Check permissions or file already exist",
     u" file non possono essere spostati. Controlla il permesso o se i/il file esistono già."},
    {&MsgFilesCopied,
     u" file/s copied.",
     u" file copiato/i."},
    {&MsgFilesNotCopied,
     u" file/s cannot be copied. Check permissions or file already exist",
     u" file/s non possono essere copiati. Controlla il permesso o se i/il file esistono già."},
    {&MsgSelectFile,
     u"Please select at least one file",
     u"E' necessario selezionare almeno un file."},
    {&MsgNoFolderCutCopy,
     u"Cannot cut or copy a folder, please select only files",
     u"Impossibile tagliare o copiare una cartella. Scegliere solo file."},
    {&MsgSelectFileOrFolder,
     u"Please select at least one file or folder",
     u"E' necessario selezionare almeno una cartella o un file."},
    {&MsgCannotDeleteFolder,
     u"Cannot delete internal or private folder.",
     u"Impossibile cancellare una cartella interna o privata"},
    {&MsgConfirmDeleteFolder,
     u"Are you sure you want to delete the folder and all its contents?",
     u"Sei sicuro di voler eliminare definitivamente la cartella con tutto il suo contenuto?"},
    {&MsgConfirmDelete,
     u"Are you sure you want delete ",
     u"Sei sicuro di voler eliminare "},
    {&MsgCreateFolder,
     u"Create a new folder",
     u"Crea una nuova cartella"},
    {&MsgFolderName,
     u"Folder name",
     u"Nome cartella"},
    {&MsgNewFolder,
     u"New folder",
     u"nuova cartella"},
    {&MsgCreateFolderError,
     u"Error creating folder, check if you have permission to write here or check folder name :",
     u"Errore duranta la creazione della cartella, controlla il permesso o se già esiste una cartella col nome :"},
    {&MsgFolderExists,
     u"Folder already exist select a different name",
     u"Cartella già esistente. Scegliere un nome diverso."},
    {&MsgConfirmMove,
     u"Do you want move your file/s in this folder?\rNB. Files will be deleted from previous folder.",
     u"Confermi di voler SPOSTARE il/i file in questa cartella?\rNB. Il/i file saranno cancellati dalla cartella d'origine."},
    {&MsgConfirmCopy,
     u"Do you want copy your file/s in this folder?",
     u"Confermi di voler COPIARE il/i file in questa cartella?"},
    {&MsgConfirmDeleteFile,
     u"Delete the file permanently? The file will be permanently deleted from the device and will no longer be available in the archive",
     u"Eliminare definitivamente il file? Il file sarà cancellato definitivamente dal dispositivo e non sarà più disponibile nell' archivio"},
    {&MsgCancel,
     u"Cancel",
     u"Annulla"},
    {&MsgGalleryFolder,
     u"Gallery Folder",
     u"Cartella Galleria"},
    {&MsgFolderMissing,
     u"Folder doesn't exist",
     u"La cartella non esiste"},
    {&MsgScanning,
     u"Wait - scanning",
     u"Attesa - scansione"},
    {&MsgFound,
     u"Found : ",
     u"Trovati : "},
    {&MsgNoCompatibleFiles,
     u"No compatible files Found!",
     u"Nessun file compatibile trovato"},
    {&MsgYes,
     u"YES",
     u"SI"},
    {&MsgDownloadFolder,
     u"Download Folder",
     u"Cartella download"},
    {&MsgRootFolders,
     u"Root Folders",
     u"Cartelle Root"},
    {&MsgInternalSD,
     u"Internal SD",
     u"SD interna"},
    {&MsgExternalSD,
     u"External SD",
     u"SD esterna"},
    // Ours: a device that cannot be opened must not leave the musician guessing.
    {&MsgNoAudioDevice,
     u"Cannot open the audio device: Bellwick runs without sound.\r\nChoose another device in the options.",
     u"Impossibile aprire il dispositivo audio: Bellwick funziona senza suono.\r\nScegli un altro dispositivo nelle opzioni."},
    // Ours: a long paste says how far it has come.
    {&MsgCopyingFile,
     u"Copying file %1 of %2",
     u"Copia del file %1 di %2"},
    {&MsgMovingFile,
     u"Moving file %1 of %2",
     u"Spostamento del file %1 di %2"},
    {&MsgDocumentNotShown,
     u"This kind of document cannot be shown here:",
     u"Questo tipo di documento non può essere mostrato qui:"},
    {&MsgCannotShowPicture,
     u"Cannot show the picture, the file is damaged or is not a picture: ",
     u"Impossibile mostrare l'immagine, il file è danneggiato o non è un'immagine: "},
    {&MsgCannotSaveFile,
     u"Cannot save the file, check permissions or if the file already exists: ",
     u"Impossibile salvare il file, controlla il permesso o se il file esiste già: "},
    {&MsgCannotListFolder,
     u"Cannot read the folder: ",
     u"Impossibile leggere la cartella: "},
    {&MsgTextCut,
     u"[The text goes on: only its beginning is shown here.]",
     u"[Il testo continua: qui ne è mostrato solo l'inizio.]"},
    {&MsgEntryWithoutStyle,
     u"This user entry points to an empty place of the style list and cannot play. Save a style into it again.",
     u"Questa posizione utente punta a un posto vuoto della lista degli stili e non può suonare. Salva di nuovo uno stile al suo posto."},
    // Ours: the user's own entries are never lost or written over unseen.
    {&MsgBankDamaged,
     u"A user bank file was damaged: what could be read is loaded, and the file is kept as:",
     u"Un file dei banchi utente era danneggiato: è stato caricato ciò che si poteva leggere e il file è conservato come:"},
    {&MsgBankUnreadable,
     u"Cannot read a user bank file. It is left as it is, and its bank is not saved until Bellwick can read it:",
     u"Impossibile leggere un file dei banchi utente. Il file resta com'è e il suo banco non sarà salvato finché Bellwick non potrà leggerlo:"},
    {&MsgBankChangedOnDisk,
     u"A user bank file was changed by another program. Its entries are kept and shown, and only your change is saved into it:",
     u"Un file dei banchi utente è stato modificato da un altro programma. Le sue posizioni sono conservate e mostrate, e vi è salvata solo la tua modifica:"},
    // Ours: without its own files Bellwick would stay silent without a word.
    {&MsgProgramDataMissing,
     u"Bellwick cannot find or read some of its own files, so it may play no sound or show no quick reference. Installing Bellwick again should bring them back. Missing or unreadable:",
     u"Bellwick non trova o non riesce a leggere alcuni dei suoi file: potrebbe non suonare o non mostrare la guida rapida. Reinstallare Bellwick dovrebbe ripristinarli. Mancanti o illeggibili:"},
    {&MsgStyleFilesMissing,
     u"- %1 of the %2 style files, in",
     u"- %1 dei %2 file degli stili, in"},
    {&MsgSoundFontMissing,
     u"- the drum sound font:",
     u"- il sound font della batteria:"},
    {&MsgQuickReferenceMissing,
     u"- the quick reference:",
     u"- la guida rapida:"},
};
// clang-format on

} // namespace

namespace {

// Returns the raw setting without trimming, e.g. LANGUAGE="it:en" gives "it" and LANGUAGE=":en"
// skips the empty first entry and gives "en". A LANGUAGE that is empty or holds only colons falls
// through to the next three variables.
std::string FirstLanguageSetting() {
    if (const char* language = std::getenv("LANGUAGE")) {
        // A list such as "it:en"; its first non-empty entry counts.
        std::string list = language;
        std::size_t start = 0;
        // The <= lets a final empty entry be visited as well. After the last entry, end equals
        // list.size(), so start becomes size+1 and the loop stops. E.g. "::" checks three empty
        // entries and then falls through.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            // The entry without its colon, e.g. "it:en" with start 0 and end 2 gives substr(0, 2)
            // = "it".
            if (end > start) return list.substr(start, end - start);
            start = end + 1;
        }
    }
    // Uses the usual POSIX precedence for message texts: LC_ALL over LC_MESSAGES over LANG. A
    // variable that is set but empty counts as unset, so the next one is tried.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    // Nothing usable is set; GetOSLanguage then trims this empty string and returns an empty tag.
    return {};
}

} // namespace

std::u16string GetOSLanguage() {
    std::string locale = FirstLanguageSetting();
    // "it_IT.UTF-8@euro" -> "it_IT"
    locale = locale.substr(0, locale.find_first_of(".@"));
    // This test comes after the trim, so "C.UTF-8" also becomes "C" and then "en". When the
    // setting has no '.' or '@', find_first_of gives npos and substr keeps the whole string.
    if (locale == "C" || locale == "POSIX") return u"en";
    std::u16string tag;
    // Each byte becomes one code unit by its unsigned value, with no UTF-8 decoding. Going through
    // unsigned char keeps a byte above 127 in 0x80..0xFF instead of sign-extending it. '_' becomes
    // '-', so "pt_BR" gives "pt-BR".
    for (char c : locale)
        tag += c == '_' ? u'-' : static_cast<char16_t>(static_cast<unsigned char>(c));
    return tag;
}

void SetLanguage(std::u16string_view lang) {
    // The comparison is exact and case-sensitive, so the caller must pass a bare two-letter tag;
    // "it-IT" or "IT" match neither language.
    const bool italian = lang == u"it";
    // An unknown tag returns before any text is touched, so the texts from the last successful
    // call stay, or stay empty if there was none.
    if (!italian && lang != u"en") return;
    // Each assignment copies the chosen literal into its global, replacing whatever the previous
    // language put there.
    for (const Wording& wording : Wordings)
        *wording.text = italian ? wording.italian : wording.english;
}

// Used as the base language; ChooseLanguage also relies on it so that no text stays empty.
void SetDefaultLanguage() {
    SetLanguage(u"en");
}

void ChooseLanguage() {
    // English goes in first so that an unsupported system language, e.g. "de-DE", still leaves
    // every text filled.
    SetDefaultLanguage();
    // substr(0, 2) turns "it-IT" into "it" and "en-GB" into "en". An empty tag stays empty, and
    // SetLanguage then ignores it and keeps English.
    SetLanguage(GetOSLanguage().substr(0, 2));
}
