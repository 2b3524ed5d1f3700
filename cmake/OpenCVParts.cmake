# OpenCV core and imgproc (and imgcodecs for the tools). Debian's component
# -dev packages ship no CMake config, so when OpenCV's own config is absent the
# libraries are found directly.
find_package(OpenCV QUIET COMPONENTS core imgproc)

# OpenCV's headers alone: code built against them (the plug-in's core library)
# leaves the choice of shared or static OpenCV to the binary that links it.
add_library(vq_opencv_headers INTERFACE)
if(OpenCV_FOUND)
  target_include_directories(vq_opencv_headers SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
else()
  find_path(VQ_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  target_include_directories(vq_opencv_headers SYSTEM INTERFACE ${VQ_OPENCV_INCLUDE})
endif()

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

# The static archives of the components (Debian ships them in the same -dev
# packages, from the same build), dependants first, and the shared libraries
# they call into: the ones libopencv_core.so.406 itself needs, by soname, so
# that no further -dev package is needed.
function(vq_opencv_static_target target)
  set(components ${ARGN})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE vq_opencv_headers)
  foreach(c IN LISTS components)
    find_library(VQ_OPENCV_${c}_ARCHIVE NAMES libopencv_${c}.a REQUIRED)
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_${c}_ARCHIVE})
  endforeach()
  foreach(soname libtbb.so.12 libz.so.1 liblapack.so.3 libblas.so.3 libGLX.so.0)
    string(MAKE_C_IDENTIFIER ${soname} id)
    find_library(VQ_OPENCV_NEEDS_${id} NAMES ${soname} REQUIRED)
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_NEEDS_${id}})
  endforeach()
endfunction()
