#!/usr/bin/env bash
# Sets up, builds and starts the application. The working directory of the
# application is the project root, so app.log and operation.log land there
# and the window icon is found under assets/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh quelt_app
BUILD_DIR="${BUILD_DIR:-build}"
exec "$BUILD_DIR/src/runner/quelt_app" "$@"
