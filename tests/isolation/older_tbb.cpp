// Stands in for an older TBB (2017-2020, libtbb.so.2), which editing hosts
// ship and load before their plug-ins: it defines the same unversioned name.
extern "C" __attribute__((visibility("default"))) const char *TBB_runtime_version() { return "2020.3"; }
