# OpenCV core and imgproc (and imgcodecs for the tools). Debian's component
# -dev packages ship no CMake config, so when OpenCV's own config is absent the
# libraries are found directly.
find_package(OpenCV QUIET COMPONENTS core imgproc)

function(vq_opencv_target target)
  set(components ${ARGN})
  add_library(${target} INTERFACE)
  if(OpenCV_FOUND)
    foreach(c IN LISTS components)
      target_link_libraries(${target} INTERFACE opencv_${c})
    endforeach()
    target_include_directories(${target} SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
    return()
  endif()
  find_path(VQ_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  target_include_directories(${target} SYSTEM INTERFACE ${VQ_OPENCV_INCLUDE})
  foreach(c IN LISTS components)
    find_library(VQ_OPENCV_${c} NAMES opencv_${c} REQUIRED)
    target_link_libraries(${target} INTERFACE ${VQ_OPENCV_${c}})
  endforeach()
endfunction()
