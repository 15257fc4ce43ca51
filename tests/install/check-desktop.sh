#!/usr/bin/env bash
# The installed desktop entries, AppStream metadata, icons, manual pages and
# system service pass their validators.
set -euo pipefail
root="$STAGE$PREFIX"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
missing=()
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: ${missing[*]} not installed (scripts/bootstrap installs them)"
  exit 77
fi

for id in org.nolvar.Wendaro org.nolvar.Corralix; do
  desktop="$root/$DATADIR/applications/$id.desktop"
  metainfo="$root/$DATADIR/metainfo/$id.metainfo.xml"
  [ -f "$desktop" ] || bad "missing $desktop"
  [ -f "$metainfo" ] || bad "missing $metainfo"
  desktop-file-validate "$desktop" || bad "$desktop"
  appstreamcli validate --no-net --pedantic "$metainfo" || bad "$metainfo"
  # The screenshots named are the project's own pictures.
  for shot in $(grep -o '<image>[^<]*</image>' "$metainfo" | sed 's#<image>.*/\([^/<]*\)</image>#\1#'); do
    [ -f "$SOURCE_DIR/docs/screenshots/$shot" ] || bad "$metainfo names $shot, not in docs/screenshots"
  done
  icon="$(sed -n 's/^Icon=//p' "$desktop")"
  svg="$root/$DATADIR/icons/hicolor/scalable/apps/$icon.svg"
  [ -f "$svg" ] || bad "no icon $svg"
  grep -q '<svg' "$svg" || bad "$svg is not SVG"
done

for page in wendaro corralix nolvar-server; do
  man_page="$root/$MANDIR/man1/$page.1.gz"
  [ -f "$man_page" ] || { bad "missing $man_page"; continue; }
  if command -v man >/dev/null; then
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -l "$man_page" 2>&1 >/dev/null || true)"
    [ -z "$warnings" ] || bad "$page.1.gz: $warnings"
  fi
done

case "$UNITDIR" in
  /*) unit="$STAGE$UNITDIR/nolvar-server.service" ;;
  *) unit="$root/$UNITDIR/nolvar-server.service" ;;
esac
[ -f "$unit" ] || bad "missing $unit"
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, pointed at the staged program.
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  sed "s#ExecStart=$PREFIX/$BINDIR/#ExecStart=$root/$BINDIR/#" "$unit" > "$work/nolvar-server.service"
  systemd-analyze verify --man=no "$work/nolvar-server.service" || bad "systemd-analyze verify"
else
  echo "note: no systemd-analyze; the service unit was not verified"
fi

[ "$fail" -eq 0 ] && echo "desktop: all validators passed"
exit "$fail"
