// New files of the issuing stores (a journal, a station's kept outcomes) are
// made whole under a temporary name beside their place and only then put
// there, so that a stop at any moment leaves either no file or a whole one.
#pragma once

#include <string>

namespace ktic::issuing {

// The folder a path lies in ("." for a bare name).
std::string folder_of(const std::string &path);

// Syncs the folder path lies in, so that a name just made or changed there
// survives a power loss. 0, or the errno of the failure.
int sync_folder(const std::string &path);

// Puts the file made at `made` at path, which must not be taken yet (a
// file another run put there meanwhile is left alone: EEXIST), then syncs
// the folder so that the new name survives a power loss. made is removed
// either way. 0, or the errno of the failure.
int link_into_place(const std::string &made, const std::string &path);

}  // namespace ktic::issuing
