// The file-system work of the browser: listing subfolders, creating,
// deleting, copying and moving, and the shared folder the navigation opens.
// Copies and moves never replace an existing file. Failures raise
// std::filesystem::filesystem_error with the path and the system's reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether `path` names an existing folder (symbolic links followed).
bool FolderExists(std::u16string_view path);

// The full paths of the folders directly inside `folder` (links to folders
// count), in the order the system lists them.
std::vector<std::u16string> ListSubfolders(std::u16string_view folder);

// Creates `path` with any missing folders on the way. Reports nothing: the
// caller checks FolderExists afterwards.
void CreateFolders(std::u16string_view path);

// Deletes one file (or link); a folder is refused.
void DeleteOneFile(std::u16string_view path);

// Deletes a folder with everything in it. Links inside are removed, never
// followed; a link to a folder is removed itself, leaving its target alone.
void DeleteFolderTree(std::u16string_view path);

// Copies a regular file to `target`, which must not exist yet; a partly
// written target is removed again.
void CopyNoReplace(std::u16string_view source, std::u16string_view target);

// Renames `source` to `target`, which must not exist yet. Across file systems
// the file is copied and the source deleted; if the source cannot be deleted
// the copy is removed again, so the file ends up in exactly one place.
void MoveNoReplace(std::u16string_view source, std::u16string_view target);

// The user's public folder as the desktop names it (XDG PUBLICSHARE), else
// "Public" in the home folder. The browser's music, camera, documents and
// downloads buttons all open it.
std::u16string SharedFolder();
