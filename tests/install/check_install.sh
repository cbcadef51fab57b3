#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks the result: the
# versioned SONAMEs, RUNPATHs relative to $ORIGIN and no build-tree path in any
# installed file, the project's own YANG modules and none of the published
# ones, a consumer built with pkg-config and one built with find_package, both
# run, and the installed tool giving the same report as the build tree's, with
# the published modules found only through OCTELEMETRY_YANG_PATH. Then what the
# install promises beside: one version everywhere, the documented minimal
# consumer, the device, its NETCONF and gNMI client scripts and the store
# inspector working from the prefix, man pages and docs, and no path of the source tree in any installed file
# (strings of the binaries included).
set -u
build=$1 src=$2 consumer=$3 cmake=$4 cc=$5 cxx=$6 flags=$7 tool=$8 example=$9 yang=${10} version=${11}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail=0
bad() { echo "FAIL: $*"; fail=1; }

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name 'libymap_octelemetry.so.*.*' | head -1)")
[ -d "$libdir" ] || { echo "FAIL: no mapping library installed"; exit 1; }

# Libraries: a versioned SONAME each, with its link.
for lib in ymap_octelemetry yfw_sim; do
  soname=$(readelf -d "$libdir/lib$lib.so" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ "$soname" =~ ^lib$lib\.so\.[0-9]+$ ]] || bad "lib$lib.so: SONAME '$soname'"
  [ -e "$libdir/$soname" ] || bad "lib$lib.so: no file named by its SONAME $soname"
  [ "$lib" = ymap_octelemetry ] && ymap_soname=$soname
done

# No installed file holds the build tree's path; ELF RUNPATHs are $ORIGIN-relative.
# (Binaries of a sanitizer build are left out: the sanitizers' source locations
# name the files as compiled, generated sources of the build tree included.)
sanitized=0
[[ "$flags" == *-fsanitize* ]] && sanitized=1
for b in "$build" "$(realpath "$build")"; do
  while IFS= read -r f; do
    [ $sanitized = 1 ] && readelf -h "$f" >/dev/null 2>&1 && continue
    bad "build-tree path $b in: $f"
  done < <(grep -rlF "$b" "$prefix")
done
while IFS= read -r f; do
  readelf -h "$f" >/dev/null 2>&1 || continue
  while IFS= read -r rp; do
    IFS=: read -ra parts <<<"$rp"
    for p in "${parts[@]}"; do
      [[ "$p" == '$ORIGIN'* ]] || bad "$f: RUNPATH entry '$p' not relative to \$ORIGIN"
    done
  done < <(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
done < <(find "$prefix" -type f)

# Nor any path of the source tree, in text or in a binary's strings (__FILE__ of
# asserts, module folders of the build). A sanitizer build is no release: the
# sanitizers' own source locations name the files as compiled, which
# -ffile-prefix-map does not change, so it is not asked of one.
# clang 14 writes the names of lambdas into the debug information with the
# source file's path as compiled ("lambda at /src/x.cpp:3:5"), which no prefix
# map reaches: for a clang build the debug sections are left out of the check.
[ $sanitized = 1 ] && src_dirs=() || src_dirs=("$src" "$(realpath "$src")")
"$cxx" --version | grep -q clang && strip_debug=1 || strip_debug=0
for d in "${src_dirs[@]}"; do
  while IFS= read -r f; do
    g=$f
    if [ $strip_debug = 1 ] && readelf -h "$f" >/dev/null 2>&1; then
      g=$tmp/stripped
      objcopy --strip-debug "$f" "$g"
    fi
    strings -a "$g" | grep -qF "$d/" && bad "source-tree path $d in the strings of $f"
  done < <(find "$prefix" -type f)
done

# YANG: the project's own modules, unchanged; none of the published ones.
yangdir=$prefix/share/yang/modules/octelemetry
for m in "$src"/yang/*.yang; do
  [ -e "$m" ] || continue
  cmp -s "$m" "$yangdir/$(basename "$m")" || bad "module $(basename "$m") not installed as is"
done
published=$(find "$prefix" \( -name 'openconfig-*.yang' -o -name 'ietf-*.yang' \))
[ -z "$published" ] || bad "published modules installed: $published"

# Consumers: one with pkg-config, one with find_package; both must load the
# installed mapping library.
check_consumer() { # name output
  grep -qF 'sensor-group-identifier = "G1"' <<<"$2" || bad "$1: no native sensor group in: $2"
  grep -qxF "library: $libdir/$ymap_soname" <<<"$2" || bad "$1: mapping library not loaded by its SONAME from the prefix: $2"
}
export PKG_CONFIG_PATH=$libdir/pkgconfig
unset YFW_SIM_LIBYMAP
# shellcheck disable=SC2086
"$cc" $flags -c "$consumer/c_header_check.c" -o "$tmp/c_header_check.o" $(pkg-config --cflags octelemetry) ||
  bad "C headers do not compile with pkg-config --cflags octelemetry"
# shellcheck disable=SC2086
if "$cxx" -std=c++20 $flags "$consumer/consumer.cpp" -o "$tmp/consumer-pc" \
     $(pkg-config --cflags --libs octelemetry-sim) -Wl,-rpath,"$libdir"; then
  out=$("$tmp/consumer-pc") || bad "pkg-config consumer failed: $out"
  check_consumer pkg-config "$out"
  # YFW_SIM_LIBYMAP still names the file to load.
  own=$(find "$build" -name "$ymap_soname" | head -1)
  out=$(YFW_SIM_LIBYMAP=$own "$tmp/consumer-pc") || bad "consumer with YFW_SIM_LIBYMAP failed: $out"
  grep -qxF "library: $own" <<<"$out" || bad "YFW_SIM_LIBYMAP=$own not loaded: $out"
else
  bad "pkg-config consumer does not build"
fi
if "$cmake" -S "$consumer" -B "$tmp/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >"$tmp/consumer.log" 2>&1 &&
   "$cmake" --build "$tmp/consumer-build" >>"$tmp/consumer.log" 2>&1; then
  out=$("$tmp/consumer-build/consumer") || bad "find_package consumer failed: $out"
  check_consumer find_package "$out"
else
  cat "$tmp/consumer.log"
  bad "find_package consumer does not build"
fi

# The consumer of the README, as it is there: built with pkg-config octelemetry-sim, run.
readme_has_file() { # file: every line of it appears in README.md
  while IFS= read -r line; do grep -qxF -- "    $line" "$src/README.md" || return 1; done <"$1"
}
readme_has_file "$consumer/minimal.cpp" || bad "README.md does not show tests/install/consumer/minimal.cpp as it is"
# shellcheck disable=SC2086
if "$cxx" -std=c++20 $flags "$consumer/minimal.cpp" -o "$tmp/minimal" $(pkg-config --cflags --libs octelemetry-sim) \
     -Wl,-rpath,"$libdir"; then
  out=$("$tmp/minimal") || bad "minimal consumer failed: $out"
  grep -qF 'sensor-group-identifier = "G1"' <<<"$out" || bad "minimal consumer: no native sensor group in: $out"
else
  bad "minimal consumer does not build"
fi
[ -z "$(pkg-config --libs-only-l octelemetry)" ] || bad "octelemetry.pc links the plug-in: $(pkg-config --libs octelemetry)"
grep -q 'plug-in' "$libdir/pkgconfig/octelemetry.pc" || bad "octelemetry.pc does not say that the library is a plug-in"

# One version: the project's, in every program, pkg-config, the CMake package and the header.
for prog in octelemetry-map octelemetry-device octelemetry-nc octelemetry-gnmi octelemetry-store; do
  [ -x "$prefix/bin/$prog" ] || { bad "$prog not installed"; continue; }
  got=$("$prefix/bin/$prog" --version 2>&1)
  [ "$got" = "$prog $version" ] || bad "$prog --version: '$got', want '$prog $version'"
  [ -s "$prefix/share/man/man1/$prog.1" ] || bad "no man page of $prog"
  grep -qF "$version" "$prefix/share/man/man1/$prog.1" || bad "man page of $prog without the version"
done
for pc in octelemetry octelemetry-sim; do
  [ "$(pkg-config --modversion $pc)" = "$version" ] || bad "pkg-config $pc: version $(pkg-config --modversion $pc)"
done
grep -qF "set(PACKAGE_VERSION \"$version\")" "$libdir/cmake/octelemetry/octelemetryConfigVersion.cmake" ||
  bad "CMake package version is not $version"
printf '#include <stdio.h>\n#include "octelemetry_version.h"\nint main(void) { puts(OCTELEMETRY_VERSION); return 0; }\n' >"$tmp/v.c"
# shellcheck disable=SC2086
"$cc" "$tmp/v.c" -o "$tmp/v" $(pkg-config --cflags octelemetry) && [ "$("$tmp/v")" = "$version" ] ||
  bad "OCTELEMETRY_VERSION of the installed header is not $version"
for doc in README.md translator.md device.md architecture.md; do
  [ -s "$prefix/share/doc/octelemetry/$doc" ] || bad "doc $doc not installed"
done

# The installed device finds its installed modules (the published ones from
# OCTELEMETRY_YANG_PATH); the installed NETCONF client reads from it over the UNIX socket,
# the installed gNMI client (its stubs from the prefix) over gNMI, leaving nothing in its
# temporary folder, and the installed store inspector checks its state directory.
state=$tmp/state
mkdir -m 0700 "$state" "$tmp/clienttmp"
echo "tester:$(openssl passwd -6 -stdin <<<install-test-password)" >"$state/passwd"
gnmi_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
OCTELEMETRY_YANG_PATH=$yang "$prefix/bin/octelemetry-device" --state-dir "$state" --unix "$state/s" \
  --gnmi "127.0.0.1:$gnmi_port" >"$tmp/dev.log" 2>&1 &
dev=$!
for _ in $(seq 300); do [ -S "$state/s" ] && break; kill -0 $dev 2>/dev/null || break; sleep 0.05; done
if [ -S "$state/s" ]; then
  out=$("$prefix/bin/octelemetry-nc" --unix "$state/s" edit "$src/examples/device-edit.xml" 2>&1) || bad "installed client: $out"
  out=$("$prefix/bin/octelemetry-nc" --unix "$state/s" get-config --model native 2>&1)
  grep -q '<destination-id>D1</destination-id>' <<<"$out" || bad "installed device: no native read back: $out"
  gnmi=("$prefix/bin/octelemetry-gnmi" --port "$gnmi_port" --user tester --ca "$state/gnmi.crt")
  out=$(env -u OCTDEV_GNMI_STUBS TMPDIR="$tmp/clienttmp" OCTDEV_PASSWORD=install-test-password \
        "${gnmi[@]}" get /telemetry-system/sensor-groups --type config 2>&1) || bad "installed gNMI client: $out"
  grep -q '"sensor-group-id": "G1"' <<<"$out" || bad "installed gNMI client: no OpenConfig read back: $out"
  [ -z "$(ls -A "$tmp/clienttmp")" ] || bad "installed gNMI client left files in its temporary folder: $(ls "$tmp/clienttmp")"
  out=$("$prefix/bin/octelemetry-store" check "$state" 2>&1) || bad "installed store inspector: $out"
else
  bad "installed device did not start: $(cat "$tmp/dev.log")"
fi
kill $dev 2>/dev/null; wait $dev 2>/dev/null

# The installed tool, on a bundled example, gives the build tree tool's report.
installed_tool=$prefix/bin/$(basename "$tool")
[ -x "$installed_tool" ] || bad "tool $(basename "$tool") not installed"
export OCTELEMETRY_YANG_PATH=$yang
want=$("$tool" "$example" 2>&1)
got=$("$installed_tool" "$example" 2>&1) || bad "installed tool exit status $?: $got"
[ "$got" = "$want" ] || { bad "installed tool's report differs (< build tree, > installed):"; diff <(echo "$want") <(echo "$got"); }

# A tool that reads YANG modules takes the published ones only where it is told
# and the project's own from the prefix, never from the source tree.
if compgen -G "$src/yang/*.yang" >/dev/null; then
  out=$(env -u OCTELEMETRY_YANG_PATH "$installed_tool" "$example" 2>&1) &&
    bad "installed tool ran without OCTELEMETRY_YANG_PATH: $out"
  grep -q OCTELEMETRY_YANG_PATH <<<"$out" || bad "no hint at OCTELEMETRY_YANG_PATH in: $out"
  rm -f "$yangdir"/*.yang
  out=$("$installed_tool" "$example" 2>&1) && bad "installed tool ran without its installed modules: $out"
fi
exit $fail
