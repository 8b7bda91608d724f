#!/usr/bin/env bash
# consumer.sh SOURCE BUILD FRAME_CHECK - the engine used as a new user uses it, from outside the
# tree: installed into a temporary prefix, an example built there with find_package(Bex) and one
# with pkg-config, both run headlessly and their frames checked against the references; then the
# README's minimal program built in a project that adds the engine with add_subdirectory, which
# must configure without GoogleTest and build nothing but the engine.
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
frame_check=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
references=$source_dir/tests/examples
jobs=${BEX_CONSUMER_JOBS:-4}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

step() { echo "== $*"; }

step "install into $work/prefix"
cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log"
test -f "$work/prefix/include/bex/bexCore.h"
test -f "$work/prefix/include/bex/platform/desktop.h"
test -f "$work/prefix/include/bex/bexVersion.h"
test -x "$work/prefix/bin/bexpack"
test -x "$work/prefix/bin/bexfont"
ls "$work/prefix"/lib*/libbexbass.so >/dev/null

step "the examples with find_package(Bex)"
cmake -S "$source_dir/examples" -B "$work/cmake" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log"
cmake --build "$work/cmake" -j "$jobs" --target example_sprite example_pack >"$work/build.log" ||
  { cat "$work/build.log"; exit 1; }
test -f "$work/cmake/libbexbass.so"  # bex_add_game put the sound library beside it
"$frame_check" "$work/cmake/sprite" "$references/sprite.script" sprite.png \
  "$references/sprite.png"

step "bat_and_ball with pkg-config --cflags --libs bex"
mkdir "$work/pc"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
pkg-config --modversion bex
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
c++ -std=c++20 -Wall -Wextra -Wshadow -Werror -o "$work/pc/bat_and_ball" \
  "$source_dir/examples/bat_and_ball.cpp" $(pkg-config --cflags --libs bex)
cp "$work/cmake/examples.rez" "$work/prefix"/lib*/libbexbass.so "$work/pc/"
"$frame_check" "$work/pc/bat_and_ball" "$references/bat_and_ball.script" bat_and_ball.png \
  "$references/bat_and_ball.png"

step "the README's program in a project that adds the engine with add_subdirectory"
mkdir "$work/sub"
awk '/^```cpp/ { inside = 1; next } /^```/ { if (inside) exit } inside' \
  "$source_dir/README.md" >"$work/sub/hello.cpp"
grep -q "InstallDesktopDrivers" "$work/sub/hello.cpp"
cat >"$work/sub/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Hello LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
add_subdirectory("$source_dir" bex)
add_executable(hello hello.cpp)
target_compile_options(hello PRIVATE -Wall -Wextra -Wshadow -Werror)
bex_add_game(hello)
CMAKE
cmake -S "$work/sub" -B "$work/sub/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/sub.log" || { cat "$work/sub.log"; exit 1; }
targets=$(cmake --build "$work/sub/build" --target help)
for absent in zelgame bexpack bexfont test_bexCore example_sprite; do
  if grep -qw "$absent" <<<"$targets"; then
    echo "the subproject configured $absent" >&2
    exit 1
  fi
done
cmake --build "$work/sub/build" -j "$jobs" >"$work/sub-build.log" ||
  { cat "$work/sub-build.log"; exit 1; }
test -f "$work/sub/build/libbexbass.so"
test ! -e "$work/sub/build/dist"  # the engine's outputs stay in its own folder
cp "$work/cmake/examples.rez" "$work/sub/build/"
printf '5 capture hello.png\n' >"$work/hello.script"
(cd "$work/sub/build" && BEX_HEADLESS="$work/hello.script" ./hello)
test -s "$work/sub/build/hello.png"
echo "all consumers built and ran"
