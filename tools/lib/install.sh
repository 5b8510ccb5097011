# Installs the distribution packages the build and the tests need, when one
# of them is missing. Sourced by tools/test and tools/demo.
lumo_install_packages() {
  local pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev iproute2 procps python3)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
