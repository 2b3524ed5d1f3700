// Keeping the module mapped once it holds OpenCV's OpenCL state.
//
// The module carries its own OpenCV, whose OpenCL state (context, queues,
// compiled programs, each worker thread's share of them) is made once per
// loaded copy and never freed. Were the module unloaded, every load would
// make that state anew and leave the old one behind; kept, later loads reuse
// it and memory stays bounded. Loads that follow start afresh all the same:
// the first entry-point call after an unload action forgets the old host.
#ifndef VQ_STAYS_LOADED_H
#define VQ_STAYS_LOADED_H

// Called before a render turns OpenCL on; from then on the module stays.
void keepModuleLoaded();
bool moduleKeptLoaded();

#endif
