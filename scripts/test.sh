#!/usr/bin/env bash
# Builds vantrel and runs every test: the C++ codec tests and the JUnit tests
# through a real JVM, then the C++ tests again built with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
(cd build && ctest --output-on-failure -j "$jobs")

scripts/setup.sh build-sanitize -DVANTREL_SANITIZE=ON -DVANTREL_JAVA=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")
