#!/usr/bin/env bash
# Checks the Debian package made from a build folder: the desktop entry and the AppStream
# metadata pass Debian's validators, the package holds what it should with its library
# dependencies computed, and both programs start from the unpacked package.
#   check-package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3

desktop-file-validate "$source/resources/org.mosaro.mosaro.desktop"
appstreamcli validate --no-net "$source/resources/org.mosaro.mosaro.metainfo.xml" >/dev/null
grep -q '^Name\[de\]=' "$source/resources/org.mosaro.mosaro.desktop" || { echo "no German name" >&2; exit 1; }
grep -q '^Comment\[de\]=' "$source/resources/org.mosaro.mosaro.desktop" || { echo "no German comment" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(echo "$work"/out/*.deb)
dpkg-deb -f "$deb" Depends | grep -q libqt6gui6 || { echo "no library dependencies computed" >&2; exit 1; }
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/mosaro usr/bin/mosaro-stamp usr/share/man/man1/mosaro-stamp.1.gz usr/share/man/man1/mosaro.1.gz \
    usr/share/applications/org.mosaro.mosaro.desktop usr/share/metainfo/org.mosaro.mosaro.metainfo.xml \
    usr/share/icons/hicolor/64x64/apps/mosaro.png; do
    grep -q " ./$file\$" <<<"$contents" || { echo "the package lacks /$file" >&2; exit 1; }
done

dpkg -x "$deb" "$work/root"
# Every page a manual page refers to is in the package.
for reference in $(zcat "$work"/root/usr/share/man/man1/*.1.gz | grep -o '^\.BR [a-z-]* (1)' | cut -d' ' -f2); do
    [ -f "$work/root/usr/share/man/man1/$reference.1.gz" ] || { echo "a manual page refers to $reference(1), which is missing" >&2; exit 1; }
done
env -u DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/mosaro-stamp" --version | grep -qx "mosaro-stamp $version"
# The window program takes no arguments: it must start and keep running until it is closed.
# (A slow machine can only make this pass wrongly, never fail wrongly.)
QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/mosaro" &
window=$!
sleep 3
kill -0 "$window" 2>/dev/null || { wait "$window" || true; echo "mosaro did not keep running" >&2; exit 1; }
kill "$window"
wait "$window" 2>/dev/null || true
echo "package $(basename "$deb") checked"
