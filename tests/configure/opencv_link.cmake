# Configures the project the ways its OpenCV link can be asked for, against
# OpenCV installations made up here (headers of a given version, with or
# without shared libraries and static archives), and checks which configure,
# taking every OpenCV library from the installation, and which refuse.
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DHEADERS=<opencv2 folder's parent>
#         -DLIBRARIES=<folder of libopencv_core.so> -DARCHIVES=<folder of libopencv_core.a>
#         -P opencv_link.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})

# An installation under prefix: OpenCV's version header (minor version as
# given) and, as asked, links to the real shared libraries (as their
# development names) and static archives.
function(make_installation prefix minor with_shared with_archives)
  file(READ ${HEADERS}/opencv2/core/version.hpp text)
  string(REGEX REPLACE "#define CV_VERSION_MINOR +[0-9]+" "#define CV_VERSION_MINOR    ${minor}" text "${text}")
  file(WRITE ${prefix}/include/opencv4/opencv2/core/version.hpp "${text}")
  file(MAKE_DIRECTORY ${prefix}/lib)
  foreach(c core imgproc imgcodecs)
    if(with_shared)
      file(CREATE_LINK ${LIBRARIES}/libopencv_${c}.so ${prefix}/lib/libopencv_${c}.so SYMBOLIC)
    endif()
    if(with_archives AND NOT c STREQUAL "imgcodecs")
      file(CREATE_LINK ${ARCHIVES}/libopencv_${c}.a ${prefix}/lib/libopencv_${c}.a SYMBOLIC)
    endif()
  endforeach()
endfunction()

file(READ ${HEADERS}/opencv2/core/version.hpp text)
string(REGEX MATCH "#define CV_VERSION_MINOR +([0-9]+)" _ "${text}")
set(minor ${CMAKE_MATCH_1})
math(EXPR other_minor "${minor} + 1")
make_installation(${WORK}/same ${minor} ON ON)
make_installation(${WORK}/shared-only ${minor} ON OFF)
make_installation(${WORK}/archives-only ${minor} OFF ON)
make_installation(${WORK}/newer-headers ${other_minor} ON ON)

set(failures "")
# expect: "ok", or a piece of the message the refusal must carry. A build that
# configures must have taken each OpenCV library it links from the
# installation whose headers it was given.
function(configure name expect)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF
            -DVQ_BUILD_TOOLS=OFF ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expect STREQUAL "ok" AND NOT status EQUAL 0)
    string(APPEND failures "\n${name}: did not configure: ${err}")
  elseif(expect STREQUAL "ok")
    string(REGEX MATCH "-DVQ_OPENCV_INCLUDE=([^;]*)/include/opencv4" _ "${ARGN}")
    set(installation ${CMAKE_MATCH_1})
    file(STRINGS ${WORK}/${name}/CMakeCache.txt libraries REGEX "^VQ_OPENCV_[a-z]+(_ARCHIVE)?:FILEPATH=")
    set(taken "")
    foreach(entry IN LISTS libraries)
      string(REGEX MATCH "^VQ_OPENCV_([a-z]+(_ARCHIVE)?):FILEPATH=(.*)$" _ "${entry}")
      list(APPEND taken ${CMAKE_MATCH_1})
      set(file ${CMAKE_MATCH_3})
      if(NOT file MATCHES "^${installation}/lib/")
        string(APPEND failures "\n${name}: took ${file}, not from ${installation}")
      endif()
    endforeach()
    if(NOT "core" IN_LIST taken OR NOT "imgproc" IN_LIST taken)
      string(APPEND failures "\n${name}: found no shared OpenCV library (${taken})")
    endif()
  elseif(status EQUAL 0 OR NOT err MATCHES "${expect}")
    string(APPEND failures "\n${name}: expected a refusal saying '${expect}', got status ${status}: ${err}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

configure(shared-from-one-installation ok -DVQ_BUNDLE_OPENCV=OFF
          -DVQ_OPENCV_INCLUDE=${WORK}/shared-only/include/opencv4)
configure(sanitizers-from-one-installation ok -DVQ_SANITIZE=address
          -DVQ_OPENCV_INCLUDE=${WORK}/shared-only/include/opencv4)
configure(bundled-from-one-installation ok -DVQ_OPENCV_INCLUDE=${WORK}/same/include/opencv4)
configure(shared-missing "libopencv_core.so is not in ${WORK}/archives-only" -DVQ_BUNDLE_OPENCV=OFF
          -DVQ_OPENCV_INCLUDE=${WORK}/archives-only/include/opencv4)
configure(shared-of-another-version
          "${WORK}/newer-headers/lib/libopencv_core.so is OpenCV [0-9.]+, the headers in ${WORK}/newer-headers/include/opencv4 are 4.${other_minor}"
          -DVQ_BUNDLE_OPENCV=OFF -DVQ_OPENCV_INCLUDE=${WORK}/newer-headers/include/opencv4)
configure(shared-library-from-elsewhere "libopencv_imgproc.so is not from ${WORK}/same"
          -DVQ_BUNDLE_OPENCV=OFF -DVQ_OPENCV_INCLUDE=${WORK}/same/include/opencv4
          -DVQ_OPENCV_imgproc=${WORK}/newer-headers/lib/libopencv_imgproc.so)
configure(bundled-without-archives "libopencv_imgproc.a is not in ${WORK}/shared-only"
          -DVQ_OPENCV_INCLUDE=${WORK}/shared-only/include/opencv4)
configure(bundled-archive-from-elsewhere "libopencv_core.a is not from ${WORK}/same"
          -DVQ_OPENCV_INCLUDE=${WORK}/same/include/opencv4
          -DVQ_OPENCV_core_ARCHIVE=${WORK}/newer-headers/lib/libopencv_core.a)
configure(bundled-archives-of-another-version
          "${WORK}/newer-headers/lib/libopencv_core.a is OpenCV [0-9.]+, the headers in ${WORK}/newer-headers/include/opencv4 are 4.${other_minor}"
          -DVQ_OPENCV_INCLUDE=${WORK}/newer-headers/include/opencv4)

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
