#!/usr/bin/env bash
# cmake --install into a fresh prefix: both programs, their launchers, the
# menu entry and the icon are there, and an installed program keeps its
# application folder in the user's data folder, never in the prefix.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for f in bin/QuarrixV4.8 bin/QuarrixV4.8-CLI lib/storeglean/QuarrixV4.8 lib/storeglean/QuarrixV4.8-CLI; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
desktop="$prefix/share/applications/storeglean.desktop"
[ -f "$desktop" ] || fail "no menu entry"
grep -qx "Exec=\"$prefix/bin/QuarrixV4.8\"" "$desktop" || fail "the menu entry does not start the launcher: $(grep Exec "$desktop")"
grep -qx "Icon=storeglean" "$desktop" || fail "the menu entry names no icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/storeglean.svg" ] || fail "no icon"

# The console writes config.yaml into its application folder on first start.
home="$work/home"
mkdir -p "$home"
(cd "$work" && env -u STOREGLEAN_HOME -u XDG_DATA_HOME HOME="$home" "$prefix/bin/QuarrixV4.8-CLI" --help >/dev/null)
[ -f "$home/.local/share/storeglean/config.yaml" ] || fail "the default data folder was not used"
(cd "$work" && env -u STOREGLEAN_HOME XDG_DATA_HOME="$work/xdg" HOME="$home" "$prefix/bin/QuarrixV4.8-CLI" --help >/dev/null)
[ -f "$work/xdg/storeglean/config.yaml" ] || fail "XDG_DATA_HOME was not used"
if find "$prefix" -name config.yaml | grep -q .; then fail "a config.yaml appeared in the install prefix"; fi
echo "ok"
