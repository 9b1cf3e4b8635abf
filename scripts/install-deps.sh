#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, run and test Kestrova.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libncurses-dev libpcap-dev libcap-ng-dev
      libgtest-dev libbenchmark-dev tmux iproute2 iputils-ping tcpdump tshark python3
      python3-scapy nfdump softflowd curl prometheus)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
