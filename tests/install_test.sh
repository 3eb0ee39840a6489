#!/usr/bin/env bash
# Installation: `cmake --install` into a scratch prefix puts every file in
# place, the installed programs work, Vim finds its files where Debian's Vim
# looks with no ~/.vimrc, the installed headers are the library's interface
# alone, and tests/consumer builds against the installed library with
# find_package(mtx) and runs. Then the Debian package: its contents, and (as
# root) an install and purge with dpkg in a scratch root.
# Arguments: mtxdis mtxasm (paths inside the build tree). Exit 77 without cmake.
set -u
mtxdis=$1
src=$(cd "$(dirname "$0")/.." && pwd)
command -v cmake > /dev/null || { echo "skipped: cmake not found"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
complain() { echo "$*"; fail=1; }

. "$(dirname "$0")/build_tree.bash" "$mtxdis"

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; exit 1; }
installed="bin/mtxdis bin/mtxasm bin/mtxbatch share/man/man5/mtxtext.5
  share/vim/vimfiles/syntax/mtx.vim share/vim/vimfiles/ftdetect/mtx.vim
  share/vim/vimfiles/ftplugin/mtx.vim share/mtxdis/mtx.tmLanguage.json
  share/doc/mtxdis/README.md share/doc/mtxdis/copyright include/mtx/mtx.h lib/libmtxsmf.a lib/libmtxlister.a
  lib/libmtxscanner.a lib/libmtxcompiler.a
  lib/cmake/mtx/mtxConfig.cmake lib/cmake/mtx/mtxConfigVersion.cmake"
# Every program comes with its manual page and its completion.
for program in $(cd "$prefix/bin" && ls); do
  installed="$installed share/man/man1/$program.1 share/bash-completion/completions/$program"
done
for f in $installed; do [ -f "$prefix/$f" ] || complain "not installed: $f"; done
echo "install: $(find "$prefix" -type f | wc -l) files in $prefix"
# What the manual pages' FILES sections name (under /usr) is installed.
for page in "$src"/docs/*.[1-9]; do
  for f in $(awk '/^\.SH /{ on = ($0 == ".SH FILES") } on' "$page" | grep -o '/usr/[^ "(),;]*'); do
    [ -e "$prefix/${f#/usr/}" ] || complain "$(basename "$page") names $f, which is not installed"
  done
done

# Headers: the library's interface, each one usable on its own.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
headers=$(cd "$prefix/include/mtx" && ls | paste -sd " ")
[ "$headers" = "mtx.h" ] ||
  complain "installed headers: $headers"
for h in $headers; do
  echo "#include <mtx/$h>" | "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -I "$prefix/include" -x c++ - ||
    complain "include/mtx/$h does not compile alone"
done

# Vim as started by a user with no ~/.vimrc (the system's vimrc and defaults),
# with the prefix's vimfiles in the place of /usr/share/vim/vimfiles.
if command -v vim > /dev/null &&
   vim -Es -N -u NONE -i NONE -c 'verbose echo &rtp' -c 'qa!' < /dev/null 2>&1 | grep -q /usr/share/vim/vimfiles; then
  mkdir "$tmp/home"
  "$prefix/bin/mtxdis" "$src/examples/song.mid" > "$tmp/home/song.mtx"
  HOME=$tmp/home timeout 60 vim --not-a-term -i NONE \
    --cmd "let &rtp = substitute(&rtp, '/usr/share/vim/vimfiles', '$prefix/share/vim/vimfiles', 'g')" \
    -c "call writefile([&filetype, synIDattr(synID(1, 1, 1), 'name'), &commentstring], '$tmp/home/vim.out')" \
    -c 'qa!' "$tmp/home/song.mtx" < /dev/null > /dev/null 2>&1
  printf '%s\n' mtx mtxStructure '# %s' | diff - "$tmp/home/vim.out" 2>&1 ||
    complain "Vim without ~/.vimrc does not take song.mtx for MIDI text"
fi

"$prefix/bin/mtxdis" "$src/examples/song.mid" | "$prefix/bin/mtxasm" -r | cmp -s - "$src/examples/song.mid" ||
  complain "the installed programs do not round-trip examples/song.mid"
mkdir "$tmp/coll" && cp "$src/examples/song.mid" "$tmp/coll/" &&
  "$prefix/bin/mtxbatch" dis --quiet "$tmp/coll" "$tmp/listed" &&
  "$mtxdis" "$src/examples/song.mid" | cmp -s - "$tmp/listed/song.mtx" ||
  complain "the installed mtxbatch does not list examples/song.mid as mtxdis does"

# The consumer: four threads list and compile back at once through the
# installed package. A sanitized library needs the sanitizer runtime in the
# consumer too.
flags=
grep -q '^MTX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && flags="-fsanitize=address,undefined"
grep -q '^MTX_TSAN:BOOL=ON' "$build/CMakeCache.txt" && flags="-fsanitize=thread"
if cmake -S "$src/tests/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_CXX_FLAGS="$flags" > "$tmp/consumer.log" 2>&1 &&
   cmake --build "$tmp/consumer" >> "$tmp/consumer.log" 2>&1; then
  "$tmp/consumer/mtx_consumer" "$src/examples/song.mid" > "$tmp/consumer.out" 2>&1
  events=$("$mtxdis" "$src/examples/song.mid" | grep -c '^[0-9]')
  for i in 0 1 2 3; do echo "thread $i: status 0, 2 tracks, $events events, compiled back to the same bytes"; done |
    diff - "$tmp/consumer.out" || complain "mtx_consumer's threads got other results"
  echo "consumer: built against $prefix and run"
else
  cat "$tmp/consumer.log"; complain "tests/consumer does not build against the installed library"
fi

# The example of examples/, as its comment says to build it.
if cmake -S "$src/examples" -B "$tmp/example" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_CXX_FLAGS="$flags" > "$tmp/example.log" 2>&1 &&
   cmake --build "$tmp/example" >> "$tmp/example.log" 2>&1; then
  "$tmp/example/convert" "$src/examples/song.mid" | tail -n 1 | grep -qx 'compiled back: the same bytes' ||
    complain "examples/convert does not compile the example back to the same bytes"
else
  cat "$tmp/example.log"; complain "examples/ does not build against the installed library"
fi

# The Debian package, when the tools are there.
if command -v cpack > /dev/null && command -v dpkg-deb > /dev/null && [ -f "$build/CPackConfig.cmake" ]; then
  # Plain cpack would first build the whole tree (its preinstall step), which a
  # test must not do while other tests run: it packages a staged /usr install
  # instead, with the project's package settings.
  DESTDIR=$tmp/stage cmake --install "$build" --prefix /usr > "$tmp/cpack.log" 2>&1 &&
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" -D CPACK_INSTALL_CMAKE_PROJECTS= \
      -D "CPACK_INSTALLED_DIRECTORIES=$tmp/stage/usr;usr" >> "$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; complain "cpack -G DEB fails"; }
  deb=$(ls "$tmp"/pkg/*.deb 2> /dev/null | head -n 1)
  if [ -n "$deb" ]; then
    echo "package: $(basename "$deb")"
    for field in Package Version Maintainer Description Section; do
      [ -n "$(dpkg-deb -f "$deb" "$field")" ] || complain "package lacks $field"
    done
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./usr/||' > "$tmp/deb.files"
    # Debian wants the manual pages compressed.
    for f in $installed; do
      case $f in share/man/*) f=$f.gz ;; esac
      grep -qxF "$f" "$tmp/deb.files" || complain "not in the package: $f"
    done
    if [ "$(id -u)" = 0 ] && command -v dpkg > /dev/null; then
      root=$tmp/root
      mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
      touch "$root/var/lib/dpkg/status"
      # The scratch root holds no other package: its dependencies cannot be met there.
      dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" > "$tmp/dpkg.log" 2>&1 &&
        [ -x "$root/usr/bin/mtxdis" ] && "$root/usr/bin/mtxdis" "$src/examples/song.mid" > /dev/null ||
        { cat "$tmp/dpkg.log"; complain "dpkg -i fails"; }
      dpkg --root="$root" --log=/dev/null --force-depends -P mtxdis > "$tmp/dpkg.log" 2>&1 && [ ! -e "$root/usr" ] ||
        { cat "$tmp/dpkg.log"; complain "dpkg -P leaves files behind or fails"; }
      echo "package: installed and purged in a scratch root"
    fi
  fi
fi
exit $fail
