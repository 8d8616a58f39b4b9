#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test tesmo-ingest.
# Idempotent: packages already present are left alone, and the package lists
# are refreshed only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  # libraries
  libexpected-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libcli11-dev libfmt-dev libicu-dev libnetcdf-dev zlib1g-dev libxxhash-dev
  libjemalloc-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev netcdf-bin bash zsh fish elvish
  bsdutils python3 curl libexpat1-dev
  # the Solr-compatible test server
  default-jdk-headless liblucene8-java libspatial4j-java libjackson2-databind-java
  # installing and packaging: the manual page, completions, the .deb and its
  # checks, https
  man-db groff-base dpkg-dev bash-completion ca-certificates lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another package manager (an unattended upgrade, say) may hold the locks for
# a while: wait for them, up to ten minutes, instead of failing at once.
lock_wait=(-o DPkg::Lock::Timeout=600)
for attempt in $(seq 1 60); do
  if $SUDO apt-get "${lock_wait[@]}" update -q; then
    break
  fi
  if [ "$attempt" -eq 60 ]; then
    echo "apt-get update kept failing" >&2
    exit 1
  fi
  echo "apt-get update failed (a held lock?); trying again in 10 s" >&2
  sleep 10
done
$SUDO apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
