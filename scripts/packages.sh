# Debian packages the project needs, and functions that install the missing ones.
# Sourced by run.sh, test.sh and the per-platform scripts, which keep their own package lists.

# To build and run the program.
BUILD_PACKAGES=(cmake make g++ pkg-config libsdl2-dev libturbojpeg0-dev libjpeg62-turbo-dev zlib1g-dev)
# To build and run the Linux tests: unit tests, window tests on Xvfb, the second compiler,
# sanitizers.
TEST_PACKAGES=(libgtest-dev xvfb xauth libx11-dev libxtst-dev xdotool libjpeg-turbo-progs clang
    desktop-file-utils)

# Libraries built for other targets (Windows, the web) from Debian's source packages are kept
# here, outside the clone, and built again only when missing.
CAROUSEL_DEPS_DIR=${CAROUSEL_DEPS_DIR:-/var/cache/carousel-deps}

as_root() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# Waits for another apt or dpkg to finish instead of failing on its lock.
apt_get() {
    DEBIAN_FRONTEND=noninteractive as_root apt-get -o DPkg::Lock::Timeout=900 "$@"
}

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
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
}

# Makes `apt-get source` work: a deb-src entry for every deb entry of the archive this machine
# already uses (same addresses, suites and keys). Does nothing when one is there.
enable_source_packages() {
    if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    local list=/etc/apt/sources.list.d/carousel-sources.list
    local found=0
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        # deb822: copy each stanza of type deb from Debian's own archive as a deb-src stanza.
        awk 'BEGIN { RS=""; ORS="\n\n" } /Types: *deb/ && /debian/ { sub(/Types: *deb/, "Types: deb-src"); print }' \
            /etc/apt/sources.list.d/debian.sources | as_root tee /etc/apt/sources.list.d/carousel-sources.sources >/dev/null
        found=1
    fi
    if [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee "$list" >/dev/null
        found=1
    fi
    if [ "$found" -eq 0 ]; then
        echo "carousel: no Debian archive found in the apt sources to take source packages from" >&2
        return 1
    fi
    apt_get update
}

# Unpacks Debian's source package $1 into $2 (a folder outside the clone) unless it is there.
fetch_source_package() {
    local package=$1 into=$2
    if [ -n "$(find "$into" -maxdepth 1 -type d -name "${package}-*" 2>/dev/null | head -n 1)" ]; then
        return 0
    fi
    install_packages dpkg-dev
    enable_source_packages
    mkdir -p "$into"
    (cd "$into" && apt-get source --only-source "$package")
}
