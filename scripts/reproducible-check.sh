#!/usr/bin/env bash
# Builds the package of the last commit from two fresh clones, one after the
# other, and checks that both give the same files to the bit: the package,
# its debug symbols and the program. The clones share the Debian 11 root of
# BUILD_DIR (default build), made first when missing; they are removed again.
# Differences are shown with diffoscope when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build_dir/roots"

# One revision for both, whatever is committed meanwhile.
revision=$(git rev-parse HEAD)
for clone in one two; do
  git clone --quiet --no-hardlinks "$(pwd)" "$scratch/$clone"
  git -C "$scratch/$clone" checkout --quiet --detach "$revision"
  mkdir -p "$scratch/$clone/build"
  ln -s "$build_dir/roots" "$scratch/$clone/build/roots"
  "$scratch/$clone/scripts/build-package.sh" "$scratch/$clone/build"
done

status=0
# Every file, those of each architecture's folder too.
while IFS= read -r -d '' file; do
  name=${file#"$scratch"/one/build/portable/}
  if cmp -s "$file" "$scratch/two/build/portable/$name"; then
    echo "identical: $name ($(sha256sum <"$file" | cut -c1-16))"
  else
    status=1
    echo "DIFFERENT: $name" >&2
    if command -v diffoscope >/dev/null; then
      diffoscope "$file" "$scratch/two/build/portable/$name" >&2 || true
    fi
  fi
done < <(find "$scratch"/one/build/portable -type f -print0 | sort -z)
exit "$status"
