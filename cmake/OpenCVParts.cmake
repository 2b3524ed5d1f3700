# OpenCV core and imgproc (and imgcodecs for the tools). Debian's component
# -dev packages ship no CMake config, so when OpenCV's own config is absent the
# headers are found directly.
find_package(OpenCV QUIET COMPONENTS core imgproc)

# OpenCV's headers alone: code built against them (the plug-in's core library)
# leaves the choice of shared or static OpenCV to the binary that links it.
if(OpenCV_FOUND)
  find_path(VQ_OPENCV_INCLUDE opencv2/core/version.hpp HINTS ${OpenCV_INCLUDE_DIRS} NO_DEFAULT_PATH REQUIRED)
else()
  find_path(VQ_OPENCV_INCLUDE opencv2/core/version.hpp PATH_SUFFIXES opencv4 REQUIRED)
endif()
add_library(vq_opencv_headers INTERFACE)
target_include_directories(vq_opencv_headers SYSTEM INTERFACE ${VQ_OPENCV_INCLUDE})

# The version the headers declare, as "4.6.0".
file(STRINGS ${VQ_OPENCV_INCLUDE}/opencv2/core/version.hpp vq_version_lines
     REGEX "^#define CV_VERSION_(MAJOR|MINOR|REVISION) +[0-9]+")
foreach(line IN LISTS vq_version_lines)
  if(line MATCHES "^#define CV_VERSION_(MAJOR|MINOR|REVISION) +([0-9]+)")
    set(vq_opencv_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
set(VQ_OPENCV_HEADER_VERSION "${vq_opencv_MAJOR}.${vq_opencv_MINOR}.${vq_opencv_REVISION}")

# Code compiled against one OpenCV's headers and linked with another's
# libraries can fail at run time without a link error, so every library,
# shared or static, is taken from the installation whose headers are used.
string(REGEX REPLACE "/include(/opencv4)?/?$" "" VQ_OPENCV_PREFIX "${VQ_OPENCV_INCLUDE}")
set(VQ_OPENCV_LIBDIRS ${VQ_OPENCV_PREFIX}/lib/${CMAKE_LIBRARY_ARCHITECTURE} ${VQ_OPENCV_PREFIX}/lib64
    ${VQ_OPENCV_PREFIX}/lib)

# Finds the file `name` (libopencv_imgproc.so, say) of that installation into
# the cache variable `var`, or stops: with `remedy` when it is missing; when it
# is elsewhere or, for the core, of another version than the headers, saying
# to take headers and `kind` from one installation.
function(vq_opencv_find var name kind remedy)
  find_library(${var} NAMES ${name} PATHS ${VQ_OPENCV_LIBDIRS} NO_DEFAULT_PATH)
  set(where "the OpenCV installation whose headers are used (${VQ_OPENCV_INCLUDE})")
  if(NOT ${var})
    message(FATAL_ERROR "${name} is not in ${VQ_OPENCV_PREFIX}, ${where}: ${remedy}")
  endif()
  get_filename_component(dir ${${var}} DIRECTORY)
  if(NOT dir IN_LIST VQ_OPENCV_LIBDIRS)
    message(FATAL_ERROR "${${var}} is not from ${VQ_OPENCV_PREFIX}, ${where}: take headers and ${kind} from one "
                        "installation")
  endif()
  # The core, shared or static, carries the build information of its version
  # (file names can be anything).
  if(name MATCHES "^libopencv_core\\.")
    file(STRINGS ${${var}} built REGEX "General configuration for OpenCV [0-9]+\\.[0-9]+\\.[0-9]+" LIMIT_COUNT 1)
    set(version "of no known version")
    if(built MATCHES "OpenCV ([0-9]+\\.[0-9]+\\.[0-9]+)")
      set(version "OpenCV ${CMAKE_MATCH_1}")
    endif()
    if(NOT version STREQUAL "OpenCV ${VQ_OPENCV_HEADER_VERSION}")
      message(FATAL_ERROR "${${var}} is ${version}, the headers in ${VQ_OPENCV_INCLUDE} are "
                          "${VQ_OPENCV_HEADER_VERSION}: take headers and ${kind} from one installation")
    endif()
  endif()
endfunction()

# The shared libraries of the components.
function(vq_opencv_target target)
  set(components ${ARGN})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE vq_opencv_headers)
  foreach(c IN LISTS components)
    vq_opencv_find(VQ_OPENCV_${c} libopencv_${c}.so "libraries" "install its shared libraries")
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_${c}})
  endforeach()
endfunction()

# The static archives of the components, dependants first (Debian ships them
# in the same -dev packages as the shared libraries, from the same build).
# Then the shared libraries they call into: the ones libopencv_core.so.406
# itself needs, by soname, so that no further -dev package is needed.
function(vq_opencv_static_target target)
  set(components ${ARGN})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE vq_opencv_headers)
  foreach(c IN LISTS components)
    vq_opencv_find(VQ_OPENCV_${c}_ARCHIVE libopencv_${c}.a "archives"
                   "install its static archives, or configure with -DVQ_BUNDLE_OPENCV=OFF to link the shared OpenCV")
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_${c}_ARCHIVE})
  endforeach()
  foreach(soname libtbb.so.12 libz.so.1 liblapack.so.3 libblas.so.3 libGLX.so.0)
    string(MAKE_C_IDENTIFIER ${soname} id)
    find_library(VQ_OPENCV_NEEDS_${id} NAMES ${soname} REQUIRED)
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_NEEDS_${id}})
  endforeach()
endfunction()
