// The interface texts, one process-wide value per message or caption, in
// English or Italian. They are empty until SetDefaultLanguage runs; the main
// window picks the language once at start and it never changes after that.
// Interface thread only.
#pragma once

#include <string>
#include <string_view>

extern std::u16string MsgOverwriteUser;
extern std::u16string MsgWelcome;
extern std::u16string MsgBpmEvery;
extern std::u16string MsgBars;
extern std::u16string MsgApplyOptions;
extern std::u16string MsgNoticeOk;
extern std::u16string MsgNoticeDontShow;
extern std::u16string MsgNoticeLater;
extern std::u16string MsgPressHomeToExit;
extern std::u16string MsgFilesMoved;
extern std::u16string MsgFilesNotMoved;
extern std::u16string MsgFilesCopied;
extern std::u16string MsgFilesNotCopied;
extern std::u16string MsgSelectFile;
extern std::u16string MsgNoFolderCutCopy;
extern std::u16string MsgSelectFileOrFolder;
extern std::u16string MsgCannotDeleteFolder;
extern std::u16string MsgConfirmDeleteFolder;
extern std::u16string MsgConfirmDelete;
extern std::u16string MsgCreateFolder;
extern std::u16string MsgFolderName;
extern std::u16string MsgNewFolder;
extern std::u16string MsgCreateFolderError;
extern std::u16string MsgFolderExists;
extern std::u16string MsgConfirmMove;
extern std::u16string MsgConfirmCopy;
extern std::u16string MsgConfirmDeleteFile;
extern std::u16string MsgCancel;
extern std::u16string MsgGalleryFolder;
extern std::u16string MsgFolderMissing;
extern std::u16string MsgScanning;
extern std::u16string MsgFound;
extern std::u16string MsgNoCompatibleFiles;
extern std::u16string MsgYes;
extern std::u16string MsgDownloadFolder;
extern std::u16string MsgRootFolders;
extern std::u16string MsgInternalSD;
extern std::u16string MsgExternalSD;
extern std::u16string MsgNoAudioDevice; // the output device failed to open
// Ours: the progress of a paste; %1 is the file being pasted, %2 how many.
extern std::u16string MsgCopyingFile;
extern std::u16string MsgMovingFile;
// Ours as well; the showing code adds the file name or path behind them.
extern std::u16string MsgDocumentNotShown;  // a document kind the panel cannot show
extern std::u16string MsgCannotShowPicture; // a picture that cannot be decoded
extern std::u16string MsgCannotSaveFile;    // the browser could not save a picture
extern std::u16string MsgCannotListFolder;  // the browser could not read a folder
extern std::u16string MsgTextCut;           // the end line of a text shown only in part
extern std::u16string MsgEntryWithoutStyle; // a user entry names an empty style place
extern std::u16string MsgBankDamaged;       // followed by a line with the backup's path
extern std::u16string MsgBankUnreadable;    // followed by a line with the bank file's path
extern std::u16string MsgBankChangedOnDisk; // followed by a line with the bank file's path
// Ours: a broken install says what it lacks. The first heads the message,
// each of the others starts one of its lines and is followed by a path; in
// MsgStyleFilesMissing %1 is how many style files are missing, %2 of how many.
extern std::u16string MsgProgramDataMissing;
extern std::u16string MsgStyleFilesMissing;
extern std::u16string MsgSoundFontMissing;
extern std::u16string MsgQuickReferenceMissing;

// The first entry of the desktop's preferred languages as a tag such as
// "it-IT" or "en": the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG ("it_IT.UTF-8" gives "it-IT"; "C" and "POSIX" give "en"); empty when
// none is set.
std::u16string GetOSLanguage();

// "it" fills every text in Italian, "en" in English; anything else (also
// "IT" or "EN") changes nothing.
void SetLanguage(std::u16string_view lang);

// SetLanguage("en").
void SetDefaultLanguage();

// The start-up's choice: English first, then the first two characters of
// GetOSLanguage.
void ChooseLanguage();
