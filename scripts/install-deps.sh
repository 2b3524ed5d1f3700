#!/usr/bin/env bash
# Installs, as root on Debian 12, the packages a job needs; skips those present.
#   install-deps.sh build|test|ci
set -euo pipefail

build=(g++ make cmake libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev)
test=(googletest libgtest-dev libbenchmark-dev pocl-opencl-icd ocl-icd-libopencl1 binutils)
ci=(clang libclang-rt-14-dev valgrind)

case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  ci) wanted=("${build[@]}" "${test[@]}" "${ci[@]}") ;;
  *) echo "usage: $0 build|test|ci" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
