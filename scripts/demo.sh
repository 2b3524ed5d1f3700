#!/usr/bin/env bash
# Sets up, builds the bundle and renders the sample portrait through it with
# the stand-in host: out/retouched.png and out/mask.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target vq_corvane corvane-render
mkdir -p out
bundle=build/vq_corvane.ofx.bundle
build/tools/corvane-render info "$bundle"
build/tools/corvane-render render "$bundle" tests/data/astronaut.png out/retouched.png
build/tools/corvane-render render "$bundle" tests/data/astronaut.png out/mask.png --param showMask=1
echo "wrote out/retouched.png and out/mask.png"
