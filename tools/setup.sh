# Sourced by the other scripts: installs the Debian packages the build and the
# tests need when any is missing, then configures and builds into build/.
set -euo pipefail

Packages=(cmake g++ make pkg-config libgtest-dev googletest libbenchmark-dev libpng-dev libmpfr-dev
          qt6-base-dev libgl-dev libx11-dev fonts-dejavu-core xvfb xauth xdotool
          fonts-wine help2man desktop-file-utils appstream dpkg-dev file
          parallel slurm-wlm munge python3 python3-matplotlib python3-pandas)

EnsurePackages() {
    local missing=()
    for p in "${Packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=()
        ((EUID == 0)) || sudo=(sudo)
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

Build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j"$(nproc)"
}

cd "$(dirname "${BASH_SOURCE[0]}")/.."
EnsurePackages
