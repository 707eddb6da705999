# Sourced by the other scripts: installs the Debian packages a script needs
# when any is missing, and configures and builds into build/.
#
# ProgramPackages build and run the two programs and the Python package,
# and bring what the README's tour and the Python examples use: the plots
# (matplotlib), GNU parallel, progress bars (tqdm), widgets and a Jupyter
# kernel for the notebook; TestPackages add what the tests, the benchmarks,
# the man pages, the Debian packages and the scans on a cluster need (the
# notebook's test executes it with nbclient).
set -euo pipefail

ProgramPackages=(cmake g++ make pkg-config libpng-dev libmpfr-dev libgmp-dev qt6-base-dev libgl-dev libxcb1-dev
                 fonts-dejavu-core fonts-wine pybind11-dev python3-dev python3-numpy python3-pandas
                 python3-matplotlib parallel python3-tqdm python3-ipywidgets python3-ipykernel)
TestPackages=(libgtest-dev googletest libbenchmark-dev libx11-dev xvfb xauth xdotool
              help2man man-db desktop-file-utils appstream dpkg-dev file lintian
              parallel slurm-wlm munge python3 python3-matplotlib python3-pandas python3-numpy python3-pil
              ffmpeg git python3-pytest python3-tqdm python3-nbclient python3-nbformat python3-ipykernel
              python3-jupyter-client)

# The cross compiler, the emulator and the arm64 libraries that building and
# testing for arm64 need (Debian's multiarch packages).
ArmPackages=(g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64 libpng-dev:arm64
             libmpfr-dev:arm64 libgmp-dev:arm64 libgtest-dev:arm64)

# EnsureArchitecture ARCH: lets dpkg install packages built for ARCH.
EnsureArchitecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture "$1"
}

# EnsurePackages PACKAGE...: installs those that are not installed.
EnsurePackages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=()
        ((EUID == 0)) || sudo=(sudo)
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
            -o DPkg::Lock::Timeout=600 "${missing[@]}"
    fi
}

# Builds the two programs and the Python package only. A build/ configured before keeps its
# settings; a new one is configured without the tests, which need
# TestPackages.
BuildPrograms() {
    local testing=()
    [[ -f build/CMakeCache.txt ]] || testing=(-DBUILD_TESTING=OFF)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${testing[@]}" &&
        cmake --build build -j"$(nproc)" --target coordgame coordgame-headless coordgame_python
}

# Builds everything, the tests included.
Build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON &&
        cmake --build build -j"$(nproc)"
}

cd "$(dirname "${BASH_SOURCE[0]}")/.."
