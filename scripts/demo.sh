#!/usr/bin/env bash
# Sets up, builds the bundle and renders the sample portrait through it with
# the stand-in host into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target vq_corvane corvane-render
mkdir -p out
bundle=build/vq_corvane.ofx.bundle
build/tools/corvane-render info "$bundle"
render() { build/tools/corvane-render render "$bundle" tests/data/astronaut.png "$@"; }
# The defaults, then settings that suit a face this small (the README's strip).
render out/retouched.png
render out/mask.png --param showMask=on
manual=(--param EdgeDetectMode=Manual --param threshold=10 --param edgeWidth=10 --param Smoothness=10)
render out/retouched-manual.png "${manual[@]}"
render out/mask-manual.png "${manual[@]}" --param showMask=on
echo "wrote out/retouched.png, out/mask.png, out/retouched-manual.png, out/mask-manual.png"
