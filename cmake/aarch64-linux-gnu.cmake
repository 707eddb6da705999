# Cross-building for arm64 with Debian's cross compiler and multiarch
# libraries (libpng-dev:arm64, libmpfr-dev:arm64, libgtest-dev:arm64); the
# programs and tests run under qemu-user, which the tests call themselves.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
