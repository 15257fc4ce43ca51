#!/usr/bin/env bash
# The staged installation: the programs, the library with its SONAME and
# exports, the headers (self-contained, C++17), the CMake and pkg-config
# files, the Designer plugin, the data; nothing of the tests.
set -euo pipefail
root="$STAGE$PREFIX"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
need() { [ -e "$root/$1" ] || bad "missing $1"; }

for program in wendaro corralix nolvar-server; do
  [ -x "$root/$BINDIR/$program" ] || bad "missing program $BINDIR/$program"
done
need "$DATADIR/wendaro/NewsAlert.wav"

# The library: the real file, the SONAME link and the development link.
lib="$root/$LIBDIR/libListerra.so.1.0.0"
need "$LIBDIR/libListerra.so.1.0.0"
[ "$(readlink "$root/$LIBDIR/libListerra.so.1")" = libListerra.so.1.0.0 ] || bad "libListerra.so.1 link"
[ "$(readlink "$root/$LIBDIR/libListerra.so")" = libListerra.so.1 ] || bad "libListerra.so link"
soname="$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')"
[ "$soname" = libListerra.so.1 ] || bad "SONAME is '$soname'"
# No path of the build tree left in the installed binaries' run paths.
for f in "$lib" "$root/$BINDIR/wendaro"; do
  if [[ "$(objdump -p "$f" | grep -E 'R(UN)?PATH' || true)" == *"$BUILD_DIR"* ]]; then
    bad "$f keeps a run path into the build tree"
  fi
done

# Exports: the control, its property bags, listerra_version; the rest of our
# code stays inside. (Instances of Qt's and the standard library's templates
# are exported as by any C++ library.)
exports="$(nm -D --defined-only "$lib" | c++filt | cut -d' ' -f3-)"
ours="$(printf '%s\n' "$exports" | grep -E 'listerra|platform::|wendaro|nol[a-z]*::|Nol[A-Z]|Listerra' || true)"
leaked="$(printf '%s\n' "$ours" | grep -vE '^((typeinfo|typeinfo name|vtable|non-virtual thunk to) (for )?)?(Listerra|listerra::(Memory|File)?PropertyBag)(::|$| )|^listerra_version$|^__odr_asan\.' || true)"
if [ -n "$leaked" ]; then
  bad "internal symbols exported by libListerra:"
  printf '%s\n' "$leaked" | head -20
fi
for symbol in 'Listerra::Listerra(QWidget\*)' 'Listerra::LogOn()' 'Listerra::GoNolCOM()' \
  'Listerra::staticMetaObject' 'listerra::FilePropertyBag::save() const' listerra_version; do
  grep -qx "$symbol" <<< "$exports" || bad "not exported: $symbol"
done

# Headers: exactly the public ones.
headers="$(cd "$root/$INCLUDEDIR" && find . -type f | sort | tr '\n' ' ')"
[ "$headers" = "./listerra/listerra.h ./listerra/listerraexport.h ./listerra/propertybag.h " ] ||
  bad "installed headers: $headers"

# CMake package, pkg-config, Designer plugin.
need "$LIBDIR/cmake/Listerra/ListerraConfig.cmake"
need "$LIBDIR/cmake/Listerra/ListerraConfigVersion.cmake"
need "$LIBDIR/cmake/Listerra/ListerraTargets.cmake"
need "$LIBDIR/pkgconfig/listerra.pc"
need "$PLUGINDIR/designer/liblisterradesigner.so"

# Nothing of the tests' fakes or test programs.
if (cd "$root" && find . | grep -iE 'testing|fake|/tst_|bench_|fuzz_'); then
  bad "files of the tests are installed (above)"
fi

# pkg-config finds the staged library, and a file with only the public
# header compiles with C++17 (Qt 6's own minimum), also without Qt's
# keywords, with every warning an error.
export PKG_CONFIG_PATH="$root/$LIBDIR/pkgconfig"
[ "$(pkg-config --modversion listerra)" = 1.0.0 ] || bad "pkg-config version"
[[ " $(pkg-config --libs listerra) " == *" -lListerra "* ]] || bad "pkg-config --libs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for header in listerra.h propertybag.h; do
  printf '#include <listerra/%s>\n' "$header" > "$work/only.cpp"
  for extra in "" -DQT_NO_KEYWORDS; do
    # shellcheck disable=SC2046
    if ! "$CXX" -std=c++17 -fsyntax-only -fPIC -Wall -Wextra -Wpedantic -Werror $extra \
      $(pkg-config --cflags listerra) "$work/only.cpp"; then
      bad "<listerra/$header> does not compile alone with -std=c++17 $extra"
    fi
  done
done

# The CMake package: version 1 is found (with Qt through it), another major
# version is not; the imported target carries the installed include folder.
mkdir -p "$work/cmake"
cat > "$work/cmake/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(FindListerra LANGUAGES CXX)
foreach(other IN ITEMS 2 0.9)
  find_package(Listerra ${other} QUIET)
  if(Listerra_FOUND)
    message(FATAL_ERROR "find_package(Listerra ${other}) accepted version ${Listerra_VERSION}")
  endif()
endforeach()
find_package(Listerra 1.0 REQUIRED)
if(NOT Listerra_VERSION VERSION_EQUAL 1.0.0 OR NOT TARGET Listerra::Listerra OR NOT TARGET Qt6::Widgets)
  message(FATAL_ERROR "Listerra ${Listerra_VERSION} without its targets")
endif()
get_target_property(includes Listerra::Listerra INTERFACE_INCLUDE_DIRECTORIES)
message(STATUS "Listerra includes: ${includes}")
CMAKE
if "$CMAKE" -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$work/cmake.log" 2>&1; then
  grep -q "Listerra includes: $root/$INCLUDEDIR\$" "$work/cmake.log" ||
    bad "Listerra::Listerra's include folder: $(grep 'Listerra includes' "$work/cmake.log")"
else
  bad "the CMake package:"; cat "$work/cmake.log"
fi

[ "$fail" -eq 0 ] && echo "install: all checks passed"
exit "$fail"
