// SIGINT, SIGTERM and SIGHUP end a render run with the usual status for the
// signal, after removing the file being written and the codecs' folder.
#ifndef VQ_STOP_SIGNALS_H
#define VQ_STOP_SIGNALS_H

#include <string>

// Called on the main thread, which alone may call the functions below. A
// signal ignored when the tool started (nohup, background jobs) stays ignored.
void handleStopSignals();

// A new file, mode 0600, in the folder open as `folder`, under `name` with
// its trailing XXXXXX made random; `name` gets the name used. The handler
// knows the name from the moment the file exists. -1 and errno on failure.
int createFileRemovedOnStop(int folder, std::string &name);
// Renames that file to `target` in the same folder, or removes it when the
// rename fails; the handler forgets it at the same moment. 0 or errno.
int renameFileRemovedOnStop(const std::string &target);
void removeFileRemovedOnStop();

// A new folder as mkdtemp makes it; removed with whatever it holds on a stop
// or by removeFolderRemovedOnStop. False and errno on failure.
bool createFolderRemovedOnStop(std::string &name);
// Removes the files that folder holds, when there is one.
void emptyFolderRemovedOnStop();
void removeFolderRemovedOnStop();

#endif
