#!/usr/bin/env bash
# Installs the build into $STAGE as a package would (DESTDIR staging).
set -euo pipefail
rm -rf "$STAGE"
DESTDIR="$STAGE" "$CMAKE" --install "$BUILD_DIR" > "$STAGE.log"
echo "stage: installed into $STAGE$PREFIX ($(wc -l < "$STAGE.log") lines in $STAGE.log)"
