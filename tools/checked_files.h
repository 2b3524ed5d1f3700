// Whole files read and written with every step checked; a failure is one
// line that gives the system's reason.
#ifndef VQ_CHECKED_FILES_H
#define VQ_CHECKED_FILES_H

#include <string>
#include <vector>

// strerror's text in lower case, as the tool's lines go: "file too large".
std::string errorText(int error);

// Throws std::runtime_error "PATH: cannot read the picture: REASON".
std::vector<unsigned char> fileBytes(const std::string &path);

// The target gets all of the bytes or keeps what it had: they go to a new
// hidden file in its folder, synced and closed, that is renamed over it. An
// existing target's permissions carry over, and its owner and group where
// the system lets the runner give them. Throws std::runtime_error
// "TARGET: cannot write the picture: REASON".
void replaceFile(const std::string &target, const std::vector<unsigned char> &bytes);

#endif
