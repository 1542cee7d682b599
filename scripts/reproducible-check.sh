#!/usr/bin/env bash
# Builds the whole release of the last commit twice, from two fresh clones,
# one after the other, and checks that both give the same files to the bit:
# every file of build/portable (the Debian packages, their debug symbols, the
# program) and of build/release (the RPM, the container images, the tar.gz,
# the SBOM, SHA256SUMS). The two builds differ in what a build machine
# changes: the clone's path (and its length), the umask, the locale, the time
# zone, HOME and the user's name. The clones share the roots of BUILD_DIR
# (default build: the Debian 11 root of the package, the root and downloaded
# packages of the images), made first when missing; they are removed again.
# Differences are shown with diffoscope when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build_dir/roots"

# One revision for both, whatever is committed meanwhile.
revision=$(git rev-parse HEAD)
clones=("$scratch/one" "$scratch/a/much/longer/path/to/the/second/clone")
conditions=(
  "022 C.UTF-8 UTC /root root"
  "077 POSIX Pacific/Kiritimati $scratch/home builder"
)
mkdir -p "$scratch/home"
started=$SECONDS
for i in 0 1; do
  clone=${clones[$i]}
  read -r umask locale zone home user <<<"${conditions[$i]}"
  echo "build $((i + 1)): $clone, umask $umask, LC_ALL=$locale, TZ=$zone, HOME=$home, USER=$user"
  git clone --quiet --no-hardlinks "$(pwd)" "$clone"
  git -C "$clone" checkout --quiet --detach "$revision"
  mkdir -p "$clone/build"
  ln -s "$build_dir/roots" "$clone/build/roots"
  (
    umask "$umask"
    cd "$clone"
    env -i PATH="$PATH" LC_ALL="$locale" TZ="$zone" HOME="$home" USER="$user" LOGNAME="$user" \
      sh -c './scripts/build-package.sh build && ./scripts/build-release.sh build' >"$scratch/build-$i.log" 2>&1
  ) || {
    tail -n 30 "$scratch/build-$i.log" >&2
    echo "reproducible-check: build $((i + 1)) failed" >&2
    exit 1
  }
done
echo "two builds in $((SECONDS - started)) s"

status=0
for folder in portable release; do
  one=${clones[0]}/build/$folder two=${clones[1]}/build/$folder
  if [ "$(cd "$one" && find . -type f | sort)" != "$(cd "$two" && find . -type f | sort)" ]; then
    status=1
    echo "DIFFERENT: the files of $folder:" >&2
    diff <(cd "$one" && find . -type f | sort) <(cd "$two" && find . -type f | sort) >&2 || true
  fi
  # Every file, those of each architecture's folder too.
  while IFS= read -r -d '' file; do
    name=${file#"$one"/}
    if cmp -s "$file" "$two/$name"; then
      echo "identical: $folder/$name ($(sha256sum <"$file" | cut -c1-16))"
    else
      status=1
      echo "DIFFERENT: $folder/$name" >&2
      if command -v diffoscope >/dev/null && [ -e "$two/$name" ]; then
        diffoscope "$file" "$two/$name" >&2 || true
      fi
    fi
  done < <(find "$one" -type f -print0 | sort -z)
done
exit "$status"
