# Sourced by run.sh and test.sh: install what is missing, then configure and build.
set -euo pipefail

MIPO_PACKAGES=(
    cmake g++ make ninja-build lld pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-multimedia-dev
    qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
    qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
    qml6-module-qtquick-shapes qml6-module-qtmultimedia qml6-module-qttest
    qml6-module-qtqml qml6-module-qtqml-models
    libssl-dev openssl gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
    libpulse-dev pulseaudio pulseaudio-utils
    xvfb xauth x11-utils fonts-noto-cjk dbus-daemon openbox picom xfwm4 xfconf tint2 qt6-translations-l10n
    libxcb1-dev libxcb-screensaver0-dev libxcb-sync-dev libxcb-shape0-dev libxcb-xfixes0-dev libx11-dev libxext-dev libxtst-dev
)

mipo_install_packages() {
    local missing=()
    for pkg in "${MIPO_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# mipo_build ROOT [TARGET…]: configures once and builds the named targets, or everything.
mipo_build() {
    local root="$1"
    shift
    local build="$root/build"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    fi
    local targets=()
    for target in "$@"; do
        targets+=(--target "$target")
    done
    cmake --build "$build" -j"$(nproc)" "${targets[@]}"
}
