# Debian packages the project needs, and a function that installs the missing ones.
# Sourced by run.sh and test.sh.

# To build and run the program.
BUILD_PACKAGES=(cmake make g++ pkg-config libsdl2-dev libturbojpeg0-dev libjpeg62-turbo-dev zlib1g-dev)
# To build and run every test: unit tests, window tests on Xvfb, the second compiler, sanitizers.
TEST_PACKAGES=(libgtest-dev xvfb xauth libx11-dev libxtst-dev xdotool libjpeg-turbo-progs clang
    desktop-file-utils)

install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
