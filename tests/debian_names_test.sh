#!/usr/bin/env bash
# Installed names against Debian's: no installed file, folder of ours, program,
# library, CMake package, manual page or Vim file may be one that a Debian
# package ships, and the package name must be unknown to apt. Reads the file
# lists that `apt-file update` fetches; exit 77 when they are not there (CI does
# not fetch them). Arguments: mtxdis mtxasm (paths inside the build tree).
set -u
mtxdis=$1
command -v cmake > /dev/null || { echo "skipped: cmake not found"; exit 77; }
command -v apt-file > /dev/null || { echo "skipped: apt-file not found"; exit 77; }
apt-file search -F /usr/bin/dpkg 2> /dev/null | grep -q '^dpkg:' ||
  { echo "skipped: no apt-file cache (run apt-file update)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
complain() { echo "$*"; fail=1; }

. "$(dirname "$0")/build_tree.bash" "$mtxdis"
DESTDIR=$tmp/stage cmake --install "$build" --prefix /usr > "$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; exit 1; }
(cd "$tmp/stage" && find . -type f | sed 's|^\.||' | sort) > "$tmp/files"

# Every installed name carries "mtx", so Debian's paths that contain it (any
# case) are all the candidates; the rules below pick the collisions among them.
others=$(grep -vi mtx "$tmp/files")
[ -z "$others" ] || complain "installed names without mtx, which the search below would miss: $others"
apt-file search -i mtx > "$tmp/debian" || { echo "apt-file search fails"; exit 1; }

re() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }
# rules < installed paths: one extended regex a line for the Debian paths that
# would collide with them.
rules() {
  local f dir
  while read -r f; do
    echo "^$(re "$f")(\.gz)?\$"
    case $f in
      */bin/*) echo "/s?bin/$(re "${f##*/}")\$" ;;  # the same command elsewhere on PATH
      */lib/lib*.a) echo "/$(re "$(basename "$f" .a)")\.(a\$|so)" ;;
      */cmake/*Config.cmake) echo "/$(re "$(basename "$f" Config.cmake)")(Config|-config)\.cmake\$" ;;
      */vim/vimfiles/*) echo "/vim[^/]*/$(re "${f#*/vimfiles/}")\$" ;;  # Vim's own runtime too
      */man/man*) echo "/man/([^/]*/)?man[^/]*/$(re "${f##*/}")(\.gz)?\$" ;;  # translations too
    esac
    # Folders named after us are ours alone.
    dir=${f%/*}
    while [ -n "$dir" ]; do
      case ${dir##*/} in *[Mm][Tt][Xx]*) echo "^$(re "$dir")/" ;; esac
      dir=${dir%/*}
    done
  done | sort -u
}
collisions() { sed 's/^[^:]*: //' "$tmp/debian" | grep -Ei -f "$1" | sort -u; }

rules < "$tmp/files" > "$tmp/rules"
collisions "$tmp/rules" > "$tmp/found"
while read -r path; do
  complain "Debian ships $path ($(grep -F ": $path" "$tmp/debian" | cut -d: -f1 | sort -u | paste -sd ' '))"
done < "$tmp/found"
echo "installed: $(wc -l < "$tmp/files") files, $(wc -l < "$tmp/rules") rules, $(wc -l < "$tmp/debian") Debian paths with mtx"

# The rules must catch what Debian's tape-changer package "mtx" ships.
printf '%s\n' /usr/bin/mtx /usr/share/doc/mtx/README.md /usr/share/man/man1/mtx.1 | rules > "$tmp/control"
[ "$(collisions "$tmp/control" | grep -c .)" -ge 3 ] ||
  complain "the rules miss Debian's mtx package: $(collisions "$tmp/control" | paste -sd ' ')"

# The package name: apt knows it neither as a package nor as a name others use.
package=$(sed -n 's/^set(CPACK_PACKAGE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$package" ] || complain "no CPACK_PACKAGE_NAME in $build/CPackConfig.cmake"
if apt-cache showpkg mtx 2> /dev/null | grep -q '^Package:'; then
  apt-cache showpkg "$package" 2> /dev/null | grep -q '^Package:' &&
    complain "apt knows the package name $package: $(apt-cache policy "$package" | head -n 3 | paste -sd ' ')"
  echo "package name $package: unknown to apt"
fi
exit $fail
