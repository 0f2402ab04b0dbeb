#!/usr/bin/env bash
# The README's commands on a new Debian 12 machine: makes a clean Debian 12 root with
# mmdebstrap (minbase, plus git), clones this repository's current commit into it, and runs
# the test command `bash scripts/test.sh` there with an empty library cache and a minimal
# environment, then the run command `bash scripts/run.sh` on a private Xvfb (the viewer must
# show its window and end on Escape). It prints the time of each stage and the total, and
# exits with status 0 only when both passed.
#
# Of this machine the root gets only how it reaches the package registries: its apt sources,
# keys and settings, its TLS trust store, npm's settings and the proxy variables. Downloaded
# .deb files are kept between runs in $CAROUSEL_FRESH_DIR/debs (a download cache hides no
# missing install step); nothing else carries over. Needs root. Takes about 30 minutes.
#
# Usage: fresh-machine.sh [COMMAND]   (another command in place of the two, e.g. one stage)
# CAROUSEL_FRESH_DIR sets the work folder (default /var/tmp/carousel-fresh); the root is made
# anew in it on every run and removed after (CAROUSEL_FRESH_KEEP=1 keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh: run it as root (it makes a Debian root)" >&2; exit 1; }
command=${1:-}
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "fresh-machine.sh: note: uncommitted changes are not tested, only commit $commit" >&2
fi
install_packages mmdebstrap git

work=${CAROUSEL_FRESH_DIR:-/var/tmp/carousel-fresh}
root=$work/root
debs=$work/debs
mkdir -p "$work" "$debs/partial"
started=$SECONDS

cleanup() {
    [ -d "$root" ] || return 0
    release_clean_root "$root"
    if [ "${CAROUSEL_FRESH_KEEP:-0}" != 1 ]; then rm -rf --one-file-system "$root"; fi
}
trap cleanup EXIT
if [ -d "$root" ]; then release_clean_root "$root"; rm -rf --one-file-system "$root"; fi

echo "== fresh machine: a clean Debian 12 root in $root"
clean_root_sources "$work" || exit 1
stage_started=$SECONDS
mmdebstrap --variant=minbase --include=git --mode=root \
    --keyring=/etc/apt/trusted.gpg.d --keyring=/usr/share/keyrings \
    "${CLEAN_ROOT_APT_OPTIONS[@]}" bookworm "$root" "${CLEAN_ROOT_SOURCES[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 30 "$work/mmdebstrap.log" >&2; exit 1; }
root_seconds=$((SECONDS - stage_started))

# The trust store (it may hold a certificate the network needs), kept where Debian's
# ca-certificates rebuilds its bundle from, and npm's settings.
mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
cp /etc/ssl/certs/ca-certificates.crt "$root/usr/local/share/ca-certificates/machine-trust-store.crt"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
[ -f /etc/npmrc ] && cp /etc/npmrc "$root/etc/npmrc"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The current commit, cloned as a contributor would.
git clone --quiet --no-hardlinks "$PWD" "$root/work/carousel"
git -C "$root/work/carousel" checkout --quiet "$commit"

# What the stages need of a running system, and the shared .deb cache.
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount --bind "$debs" "$root/var/cache/apt/archives"

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
    TERM=dumb CI=true)
for variable in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -n "${!variable:-}" ] && environment+=("$variable=${!variable}")
done
environment+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)

# The README's two commands, unless another was given. The run command's check: the viewer,
# built from nothing, shows its window, and Escape ends it with status 0 (xvfb-run and xdotool
# come with the test command's packages).
cat >"$root/work/readme-commands.sh" <<'COMMANDS'
set -euo pipefail
bash scripts/test.sh
echo "== run.sh"
started=$SECONDS
timeout 900 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
    bash scripts/run.sh &
    viewer=$!
    timeout 600 xdotool search --sync --onlyvisible --name "ESC to Quit" >/dev/null
    sleep 1
    xdotool key Escape
    wait $viewer'
echo "run.sh: the viewer showed its window and ended on Escape in $((SECONDS - started)) s"
COMMANDS
[ -n "$command" ] || command="bash /work/readme-commands.sh"
echo "== fresh machine: $command, in the clean root (commit $commit)"
stage_started=$SECONDS
set +e
env -i "${environment[@]}" chroot "$root" /bin/bash -c "cd /work/carousel && $command" 2>&1 |
    tee "$work/test.log"
status=${PIPESTATUS[0]}
set -e
test_seconds=$((SECONDS - stage_started))

echo
echo "== fresh machine: times"
printf '%-44s %6d s\n' "clean Debian root (mmdebstrap)" "$root_seconds"
# The test command prints its own stages' times at its end.
sed -n '/^== stage times/,/^total/{/^== stage times/d;p}' "$work/test.log" | sed 's/^/  /'
grep -h '^run.sh: ' "$work/test.log" | sed 's/^/  /' || true
printf '%-44s %6d s\n' "in the clean root, in all" "$test_seconds"
printf '%-44s %6d s (%d min)\n' "total" "$((SECONDS - started))" "$(((SECONDS - started + 59) / 60))"
if [ "$status" -eq 0 ]; then echo "fresh machine: passed"; else echo "fresh machine: FAILED (status $status)"; fi
exit "$status"
