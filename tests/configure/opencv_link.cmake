# Configures the project the ways its OpenCV link can be asked for, against
# OpenCV installations made up here (headers of a given version, with or
# without static archives), and checks which configure and which refuse.
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DHEADERS=<opencv2 folder's parent>
#         -DARCHIVES=<folder of libopencv_core.a> -P opencv_link.cmake
file(REMOVE_RECURSE ${WORK})

# An installation under prefix: OpenCV's version header (minor version as
# given) and, when asked, the real static archives.
function(make_installation prefix minor with_archives)
  file(READ ${HEADERS}/opencv2/core/version.hpp text)
  string(REGEX REPLACE "#define CV_VERSION_MINOR +[0-9]+" "#define CV_VERSION_MINOR    ${minor}" text "${text}")
  file(WRITE ${prefix}/include/opencv4/opencv2/core/version.hpp "${text}")
  if(with_archives)
    file(COPY ${ARCHIVES}/libopencv_core.a ${ARCHIVES}/libopencv_imgproc.a DESTINATION ${prefix}/lib)
  endif()
endfunction()

file(READ ${HEADERS}/opencv2/core/version.hpp text)
string(REGEX MATCH "#define CV_VERSION_MINOR +([0-9]+)" _ "${text}")
set(minor ${CMAKE_MATCH_1})
math(EXPR other_minor "${minor} + 1")
make_installation(${WORK}/headers-only ${minor} OFF)
make_installation(${WORK}/same ${minor} ON)
make_installation(${WORK}/newer-headers ${other_minor} ON)

set(failures "")
# expect: "ok", or a piece of the message the refusal must carry.
function(configure name expect)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF
            -DVQ_BUILD_TOOLS=OFF ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expect STREQUAL "ok" AND NOT status EQUAL 0)
    set(failures "${failures}\n${name}: did not configure: ${err}" PARENT_SCOPE)
  elseif(NOT expect STREQUAL "ok" AND (status EQUAL 0 OR NOT err MATCHES "${expect}"))
    set(failures "${failures}\n${name}: expected a refusal saying '${expect}', got status ${status}: ${err}"
        PARENT_SCOPE)
  endif()
endfunction()

configure(shared-without-archives ok -DVQ_BUNDLE_OPENCV=OFF
          -DVQ_OPENCV_INCLUDE=${WORK}/headers-only/include/opencv4)
configure(sanitizers-without-archives ok -DVQ_SANITIZE=address
          -DVQ_OPENCV_INCLUDE=${WORK}/headers-only/include/opencv4)
configure(bundled-from-one-installation ok -DVQ_OPENCV_INCLUDE=${WORK}/same/include/opencv4)
configure(bundled-without-archives "libopencv_imgproc.a is not in ${WORK}/headers-only"
          -DVQ_OPENCV_INCLUDE=${WORK}/headers-only/include/opencv4)
configure(bundled-archive-from-elsewhere "is not from ${WORK}/same"
          -DVQ_OPENCV_INCLUDE=${WORK}/same/include/opencv4
          -DVQ_OPENCV_core_ARCHIVE=${WORK}/newer-headers/lib/libopencv_core.a)
configure(bundled-archives-of-another-version "the headers in ${WORK}/newer-headers/include/opencv4 are 4.${other_minor}"
          -DVQ_OPENCV_INCLUDE=${WORK}/newer-headers/include/opencv4)

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
