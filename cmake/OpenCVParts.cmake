# OpenCV core and imgproc (and imgcodecs for the tools). Debian's component
# -dev packages ship no CMake config, so when OpenCV's own config is absent the
# libraries are found directly.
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

# The shared libraries of the components.
function(vq_opencv_target target)
  set(components ${ARGN})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE vq_opencv_headers)
  foreach(c IN LISTS components)
    if(OpenCV_FOUND)
      target_link_libraries(${target} INTERFACE opencv_${c})
    else()
      find_library(VQ_OPENCV_${c} NAMES opencv_${c} REQUIRED)
      target_link_libraries(${target} INTERFACE ${VQ_OPENCV_${c}})
    endif()
  endforeach()
endfunction()

# The static archives of the components, dependants first, taken from the
# installation whose headers are used (Debian ships them in the same -dev
# packages, from the same build): code compiled against one OpenCV's headers
# and linked with another's archives can fail at run time without a link
# error. Then the shared libraries they call into: the ones
# libopencv_core.so.406 itself needs, by soname, so that no further -dev
# package is needed.
function(vq_opencv_static_target target)
  set(components ${ARGN})
  string(REGEX REPLACE "/include(/opencv4)?/?$" "" prefix "${VQ_OPENCV_INCLUDE}")
  set(libdirs ${prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE} ${prefix}/lib64 ${prefix}/lib)
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE vq_opencv_headers)
  foreach(c IN LISTS components)
    find_library(VQ_OPENCV_${c}_ARCHIVE NAMES libopencv_${c}.a PATHS ${libdirs} NO_DEFAULT_PATH)
    if(NOT VQ_OPENCV_${c}_ARCHIVE)
      message(FATAL_ERROR "libopencv_${c}.a is not in ${prefix}, the OpenCV installation whose headers are "
                          "used (${VQ_OPENCV_INCLUDE}): install its static archives, or configure with "
                          "-DVQ_BUNDLE_OPENCV=OFF to link the shared OpenCV")
    endif()
    get_filename_component(dir ${VQ_OPENCV_${c}_ARCHIVE} DIRECTORY)
    if(NOT dir IN_LIST libdirs)
      message(FATAL_ERROR "${VQ_OPENCV_${c}_ARCHIVE} is not from ${prefix}, the OpenCV installation whose "
                          "headers are used (${VQ_OPENCV_INCLUDE}): take headers and archives from one installation")
    endif()
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_${c}_ARCHIVE})
  endforeach()
  # The core archive carries the build information of its version.
  file(STRINGS ${VQ_OPENCV_core_ARCHIVE} built REGEX "General configuration for OpenCV [0-9]+\\.[0-9]+\\.[0-9]+"
       LIMIT_COUNT 1)
  if(NOT built MATCHES "OpenCV ([0-9]+\\.[0-9]+\\.[0-9]+)" OR NOT CMAKE_MATCH_1 VERSION_EQUAL VQ_OPENCV_HEADER_VERSION)
    message(FATAL_ERROR "${VQ_OPENCV_core_ARCHIVE} is OpenCV ${CMAKE_MATCH_1}, the headers in ${VQ_OPENCV_INCLUDE} "
                        "are ${VQ_OPENCV_HEADER_VERSION}: take headers and archives from one installation")
  endif()
  foreach(soname libtbb.so.12 libz.so.1 liblapack.so.3 libblas.so.3 libGLX.so.0)
    string(MAKE_C_IDENTIFIER ${soname} id)
    find_library(VQ_OPENCV_NEEDS_${id} NAMES ${soname} REQUIRED)
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_NEEDS_${id}})
  endforeach()
endfunction()
