#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when missing.
set -eu
pkgs=(cmake ninja-build g++ clang binutils pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
      libclang-rt-14-dev valgrind libyang2-dev libyang2-tools libnetconf2-dev libssh-dev libssl-dev python3-ncclient
      libcrypt-dev openssl
      zlib1g-dev
      libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc python3-grpcio python3-protobuf
      help2man openssh-client libssh2-1 # man pages from --help at build time; ssh, ssh-keygen, ssh-keyscan and libssh2 for the client tests
      netconfd # the open NETCONF agent the whole-read benchmark compares with (scripts/bench-netconfd.py)
      yangcli) # a NETCONF client on libssh2 that the client tests log in with (tests/device/test_clients.py)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
