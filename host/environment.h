// The process environment a host prepares for the libraries it loads.
#ifndef VQ_STANDIN_ENVIRONMENT_H
#define VQ_STANDIN_ENVIRONMENT_H

#include <cstdlib>

namespace standin {

// Sets the variable unless the user gave it a value. An empty one counts as
// none: pocl, for one, reads an empty POCL_MAX_WORK_GROUP_SIZE as 0 and aborts.
inline void setEnvironmentDefault(const char *name, const char *value) {
  const char *given = std::getenv(name);
  if (given == nullptr || *given == '\0') setenv(name, value, 1);
}

}  // namespace standin

#endif
