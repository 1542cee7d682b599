#!/usr/bin/env bash
# Checks the project's own files as the style asks: every shell script (the
# scripts, the maintainer scripts, the bats tests and their helpers) is given
# to shellcheck, every C++ file to clang-format with the repository's
# .clang-format. Prints what it finds and fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t scripts < <(git ls-files -co --exclude-standard -- '*.sh' '*.bash' '*.bats' .ci/run \
  'debian/*.postinst' 'debian/*.postrm' 'debian/*.preinst' 'debian/*.prerm')
# The maintainer scripts are run by /bin/sh; bats files are read as bats.
shellcheck --external-sources --source-path=SCRIPTDIR "${scripts[@]}" || status=1

mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cc' '*.h')
clang-format --dry-run -Werror "${sources[@]}" || status=1

[ "$status" -eq 0 ] && echo "lint: ${#scripts[@]} scripts and ${#sources[@]} C++ files clean"
exit "$status"
