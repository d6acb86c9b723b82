#!/usr/bin/env bash
# Installs what hostvigil needs, when it is missing: `runtime` (build and run) or `test`
# (everything the test command uses). Debian packages through apt-get when run as root;
# otherwise it names the missing packages and fails.
set -euo pipefail

want=${1:-test}
runtime_packages=(cmake g++ make iputils-ping curl nlohmann-json3-dev)
test_packages=(clang libclang-rt-14-dev clang-format libgtest-dev googletest python3 python3-aiosmtpd
               openssl faketime tzdata util-linux iproute2 nftables iputils-tracepath g++-mingw-w64-x86-64-posix wine
               wine64
               chromium python3-prometheus-client python3-jsonschema lintian dpkg-dev fakeroot systemd
               file gzip prometheus prometheus-node-exporter prometheus-alertmanager)
bench_packages=(fping libbenchmark-dev nftables)

packages=("${runtime_packages[@]}")
case "$want" in
    runtime) ;;
    test) packages+=("${test_packages[@]}") ;;
    bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
    *) echo "usage: $0 runtime|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The daylight-saving tests pin Europe/Berlin and skip without its zone data. An image may list
# tzdata as installed with /usr/share/zoneinfo stripped: the package is then installed again.
reinstall=()
if [ "$want" != runtime ] && [ ! -e /usr/share/zoneinfo/Europe/Berlin ] &&
    [[ ! " ${missing[*]} " == *" tzdata "* ]]; then
    reinstall+=(tzdata)
fi
[ ${#missing[@]} -eq 0 ] && [ ${#reinstall[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        echo "missing packages: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    fi
    if [ ${#reinstall[@]} -gt 0 ]; then
        echo "tzdata is installed but /usr/share/zoneinfo/Europe/Berlin is missing" >&2
        echo "install it again with: sudo apt-get install -y --reinstall tzdata" >&2
    fi
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ${#reinstall[@]} -gt 0 ]; then
    echo "installing again: ${reinstall[*]} (its zone data is missing)"
    apt-get install -y -q --reinstall "${reinstall[@]}" >/dev/null
fi
if [ "$want" != runtime ] && [ ! -e /usr/share/zoneinfo/Europe/Berlin ]; then
    echo "no zone data for Europe/Berlin after installing tzdata (a dpkg path-exclude for" \
        "/usr/share/zoneinfo?): the daylight-saving tests would skip" >&2
    exit 1
fi
