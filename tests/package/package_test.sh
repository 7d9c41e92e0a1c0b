#!/usr/bin/env bash
# The Debian package as a packager makes it, without GoogleTest or Google
# Benchmark on the machine: configure and build in a scratch directory, make
# the package, check its dependencies, lint it, unpack it into a scratch
# root, check the program's hardening and run what it installed there.
#   package_test.sh SOURCE VERSION
set -euo pipefail
src=$1
version=$2
scratch=$(mktemp -d /tmp/lanferry-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build
root=$scratch/root
fail() { echo "package test: $*"; exit 1; }

# Neither library is found: the tests and benchmarks are left out, with a
# note, and the program still configures and builds.
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure failed"; }
grep -q "GoogleTest not found" "$scratch/configure.log" || fail "configure says nothing of the tests"
jobs=$(nproc); [ "$jobs" -le 6 ] || jobs=6
cmake --build "$build" -j"$jobs" >"$scratch/build.log" 2>&1 ||
  { tail -n 30 "$scratch/build.log"; fail "build failed"; }
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack failed"; }

# cmake --install puts everything in the usual places under a prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/lanferry share/man/man1/lanferry.1.gz share/doc/lanferry/README.md \
         share/bash-completion/completions/lanferry; do
  [ -e "$scratch/prefix/$f" ] || fail "cmake --install made no $f"
done

deb=$(ls "$build"/lanferry_"$version"*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package lanferry_$version*.deb"
[ "$(dpkg-deb -f "$deb" Package)" = lanferry ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "wrong version"
# The description as written: one summary line, then the text in one piece.
description=$(dpkg-deb -f "$deb" Description)
[[ $description == "copy one file to another computer on the same network segment"$'\n'* ]] ||
  fail "the description's summary line is '${description%%$'\n'*}'"
[[ $description != *";"* ]] || fail "the description holds a ';': $description"
[[ ${description//$'\n '/ } == *"in verified chunks. It speaks the IPX"* ]] ||
  fail "the description is cut: $description"
while IFS= read -r line; do
  [ ${#line} -le 80 ] || fail "a description line of ${#line} characters: $line"
done <<<"$description"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libncursesw6 libpcap0.8 libunistring2 libstdc++6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

# lintian finds no error and no warning.
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
  if grep -E '^[EW]: ' "$scratch/lintian.log"; then fail "lintian reports the above"; fi
else
  echo "package test: lintian missing, the package is not linted"
fi

dpkg -x "$deb" "$root"
# The program is built hardened: position independent, full RELRO with
# bind-now, fortified library calls, the stack protector.
bin=$root/usr/bin/lanferry
readelf -hW "$bin" | grep -q 'Type: *DYN' || fail "lanferry is not position independent"
readelf -lW "$bin" | grep -q GNU_RELRO || fail "lanferry has no RELRO segment"
readelf -dW "$bin" | grep -Eq 'FLAGS.*(BIND_NOW|NOW)' || fail "lanferry is not linked with bind-now"
readelf -dW "$bin" | grep -Eq 'FLAGS_1.*PIE' || fail "lanferry is not a PIE"
dynsyms=$(readelf --dyn-syms -W "$bin")
grep -Eq ' __[a-z]+_chk(@|$)' <<<"$dynsyms" || fail "lanferry calls no fortified function"
grep -q ' __stack_chk_fail' <<<"$dynsyms" || fail "lanferry has no stack protector"
# The copyright file and the changelog, as lintian wants them.
[ -s "$root/usr/share/doc/lanferry/copyright" ] || fail "the package has no copyright file"
zcat "$root/usr/share/doc/lanferry/changelog.gz" | head -n 1 | grep -q "^lanferry ($version) " ||
  fail "the changelog's first entry is not version $version"
for f in usr/bin/lanferry usr/share/man/man1/lanferry.1.gz usr/share/doc/lanferry/README.md \
         usr/share/bash-completion/completions/lanferry; do
  [ -e "$root/$f" ] || fail "the package has no /$f"
done
# The DOS program, where the build made one (g++ -m16 works there).
if grep -q "LANFERRY.COM: " "$scratch/build.log"; then
  cmp -s "$root/usr/share/lanferry/LANFERRY.COM" "$build/LANFERRY.COM" ||
    fail "the package has not the build's /usr/share/lanferry/LANFERRY.COM"
fi
got=$("$root/usr/bin/lanferry" --version)
[ "$got" = "lanferry $version" ] || fail "lanferry --version says '$got'"
"$root/usr/bin/lanferry" --help | grep -q "lanferry -r SOCKET" || fail "no help"
page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/lanferry.1.gz" 2>"$scratch/man.log") ||
  { cat "$scratch/man.log"; fail "man -l failed"; }
[[ $page == *"IPX not installed!"* ]] || fail "the installed man page lacks its diagnostics"
# The simulated segment is the tests' network and no part of the program: no
# name of the installed binary holds "sim" (cmake --install keeps the symbols,
# the package strips them), and the packaged program refuses a sim setting in
# one line, with the status of any unusable setting, making nothing.
symbols=$(nm -C "$scratch/prefix/bin/lanferry") || fail "nm cannot read the installed lanferry"
[[ $symbols == *"lanferry::ipxdrv::install"* ]] || fail "nm shows none of the program's names"
if grep -i sim <<<"$symbols"; then fail "the installed lanferry holds the simulated segment"; fi
seg=$scratch/seg
status=0
got=$(IPXNET="sim:$seg" "$root/usr/bin/lanferry" -r 5000 2>"$scratch/sim.err") || status=$?
[ "$status" = 1 ] || fail "IPXNET=sim: ends with status $status"
[ "$got" = "IPX not installed!" ] || fail "IPXNET=sim: says '$got'"
[ "$(wc -l <"$scratch/sim.err")" = 1 ] && grep -q "^lanferry: IPXNET=sim:$seg: .* not available in this build$" \
  "$scratch/sim.err" || { cat "$scratch/sim.err"; fail "IPXNET=sim: does not say it is not in this build"; }
[ ! -e "$seg" ] || fail "IPXNET=sim: made the segment's directory"
echo "package test: $(basename "$deb") builds, installs and runs"
