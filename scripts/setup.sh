#!/usr/bin/env bash
# Installs the Debian packages that COMMAND needs (only those missing), then,
# when a build folder is given, configures and builds vantrel there with the
# given CMake options. Installing needs root: as another user it asks sudo.
#   scripts/setup.sh COMMAND [BUILD_DIR [CMAKE_OPTION...]]
# COMMAND is demo, test, package, fuzz, bench or maven: what each needs is
# listed below, each but maven adding to what the demo needs.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/setup.sh demo|test|package|fuzz|bench|maven [BUILD_DIR [CMAKE_OPTION...]]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
command=$1
shift

# The library and the demo: a C++ compiler, CMake, libpng and a JDK, and
# dpkg-dev for the Debian source packages of libpng and zlib that the jar's
# library is built with.
demo=(g++ make cmake libpng-dev zlib1g-dev default-jdk-headless dpkg-dev)
builds=yes
case $command in
  demo)    packages=("${demo[@]}") ;;
  # GoogleTest, JUnit 5, and nm for the check of the library's exports.
  test)    packages=("${demo[@]}" libgtest-dev junit5 binutils) ;;
  # cpack's DEB generator reads the library's dependencies with dpkg-shlibdeps.
  package) packages=("${demo[@]}" file) ;;
  # libFuzzer comes with clang and its runtime libraries; the fuzz build has
  # the C++ tests too.
  fuzz)    packages=("${demo[@]}" libgtest-dev clang libclang-rt-14-dev) ;;
  bench)   packages=("${demo[@]}" libbenchmark-dev) ;;
  # Debian's Maven, the plugins of an offline build with tests, and JUnit 5,
  # for a project that depends on the installed artifacts; it builds nothing.
  maven)   packages=(default-jdk-headless maven libmaven-compiler-plugin-java
                     libmaven-jar-plugin-java libmaven-resources-plugin-java libsurefire-java
                     libmaven-install-plugin-java junit5)
           builds=no ;;
  *)       echo "$usage" >&2; exit 2 ;;
esac

# Installing needs root: as another user, sudo, said before it asks.
sudo=()
as_root() {
  if [ "$(id -u)" -ne 0 ] && [ ${#sudo[@]} -eq 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: $1 needs root, and there is no sudo; as root run:" >&2
      echo "  $2" >&2
      exit 1
    fi
    echo "setup: $1 needs root: asking sudo (it may ask for your password)"
    sudo=(sudo)
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: $command needs these Debian packages, not installed yet: ${missing[*]}"
  as_root "installing them with apt-get" \
    "apt-get update && apt-get install --no-install-recommends ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  echo "setup: installed ${missing[*]}"
fi

# Unless the build links the system's libpng, CMake fetches libpng's and
# zlib's source packages, for which apt needs deb-src entries.
case "$builds $* " in
  no*|*" -DVANTREL_BUNDLED_LIBPNG=OFF "*) ;;
  *)
    if [ -z "$(apt-cache showsrc libpng1.6 2>/dev/null)" ]; then
      echo "setup: the library builds in libpng and zlib from Debian's source packages;" \
           "adding deb-src entries for them to apt's sources"
      as_root "adding deb-src entries" "$PWD/scripts/libpng_source.sh --prepare-apt"
      "${sudo[@]}" scripts/libpng_source.sh --prepare-apt
    fi
    ;;
esac

[ $# -ge 1 ] || exit 0
build=$1
shift
# A folder left behind by a run as root (sudo) cannot be rebuilt by the user.
for f in "$build" "$build/CMakeCache.txt"; do
  if [ -e "$f" ] && ! [ -w "$f" ]; then
    echo "setup: $PWD/$f is not writable by $(id -un) (made by an earlier run as root?);" \
         "remove the folder with: sudo rm -rf $PWD/$build" >&2
    exit 1
  fi
done
echo "setup: building vantrel in $PWD/$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
