// Where the user's settings live: the folder "Bellwick" in the documents
// folder the desktop reports, with the options file and the four user-bank
// files in it.
#pragma once

#include <array>
#include <string>

// Path texts (catalogue/Utf.h) keeping the system's bytes; PathOf gives the
// file-system path. Set by InitDataFolder; interface thread only.
extern std::u16string DataFolder;
extern std::u16string OptionsFile;
extern std::array<std::u16string, 4> UserBankFile; // banks 0..3: "USER 1" to "USER 4"

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder();

// The documents folder as the desktop reports it: XDG_DOCUMENTS_DIR of
// user-dirs.dirs (in $XDG_CONFIG_HOME, else ~/.config), else ~/Documents.
// Bytes as the system gives them; a line holding a NUL is not valid.
std::string DocumentsFolder();

// Sets DataFolder, OptionsFile and UserBankFile and creates the data folder
// (with missing parents) when it is not there. A folder that cannot be
// created is only logged: the first load or save reports its own failure.
void InitDataFolder();
