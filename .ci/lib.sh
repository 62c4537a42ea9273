# shellcheck shell=bash
# Shared by the CI scripts beside it: strict mode, the clone's root as the
# working folder wherever the script was started, and the checks more than
# one of them makes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# hello ends when head leaves, by SIGPIPE (141): put back to its default for
# it even if whoever started CI left it ignored. Its status is kept apart
# from the pipeline's so that pipefail does not stop the script here.
runs() {
    local run status
    run=$(mktemp -d)
    {
        status=0
        env --default-signal=PIPE "$@" 2>"$run/err" || status=$?
        echo "$status" >"$run/status"
    } | head -c 12 >"$run/out"
    [[ $(<"$run/out") == hellohellohe ]] || { echo "$* wrote: $(<"$run/out")"; return 1; }
    [[ $(<"$run/status") == 141 ]] || { echo "$* ended with status $(<"$run/status"), not 141"; return 1; }
    [[ ! -s $run/err ]] || { cat "$run/err"; echo "$* wrote to standard error"; return 1; }
    rm -r "$run"
}

# The version CMakeLists.txt sets, read from standard input: HELLO_VERSION,
# or project()'s in the trees from before it.
version_of() {
    sed -n -e 's/^set(HELLO_VERSION \([^ )]*\))$/\1/p' -e 's/^project(hello VERSION \([0-9.]*\) .*/\1/p' |
        head -n 1
}
# A pre-release, such as 1.2.0~dev, sorts before the release it leads to.
pre_release() { [[ $1 == *~* ]]; }

# The versions and the dates (a day, or "unreleased") of CHANGELOG.md's
# entries, newest first, a line each.
changelog_versions() { sed -n 's/^## \([^ ]*\) (\([^)]*\))$/\1/p' CHANGELOG.md; }
changelog_dates() { sed -n 's/^## \([^ ]*\) (\([^)]*\))$/\2/p' CHANGELOG.md; }

# What a script checks, made by the preset named first: a missing file is
# one line naming that preset, not a tool's own complaint.
built() {
    local preset=$1 file
    shift
    for file; do
        [[ -e $file ]] || { echo "$file is missing: cmake --workflow --preset $preset"; return 1; }
    done
}

# What the package preset made: deb, rpm and tarball, the three packages'
# paths, and release, the source release's; made, their names in
# build/package; top, the folder the archive unpacks into, and release_top,
# the one the release unpacks into; and version.
# shellcheck disable=SC2034 # set for the scripts that call it
package_names() {
    [[ -f build/package/CMakeCache.txt ]] ||
        { echo "no packages in build/package: bash .ci/package-build makes them"; return 1; }
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/package/CPackConfig.cmake)
    top="hello-loop-${version}-linux-$(uname -m)"
    release_top="hello-loop-${version}"
    made=("hello-loop_${version}_$(dpkg --print-architecture).deb" "hello-loop-${version}-1.$(uname -m).rpm"
        "$top.tar.gz" "$release_top.tar.gz")
    deb="build/package/${made[0]}" rpm="build/package/${made[1]}" tarball="build/package/${made[2]}"
    release="build/package/${made[3]}"
}

# A scratch Debian root in root, and in_root to run a command there: this
# machine's release from its own apt sources, with the essential packages,
# apt, and the packages named; merged /usr, as Debian 12 has it. In tmpfs,
# where dpkg's many fsyncs cost nothing (about 22 s, where a busy disk took
# up to 56 s). Removed, with anything mounted in it, when the script exits.
# Needs root.
scratch_root() {
    local codename list sources=() log=build/package/scratch-root.log
    # shellcheck source=/dev/null
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -s $list ]] && sources+=("$list")
    done
    ((${#sources[@]})) || { echo "no apt sources in /etc/apt for the scratch root"; return 1; }
    root=$(mktemp -d -p /dev/shm hello-root.XXXXXX)
    trap remove_root EXIT
    mmdebstrap --variant=apt --include="$(IFS=,; echo "$*")" \
        --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr "$codename" "$root" "${sources[@]}" >"$log" 2>&1 ||
        { cat "$log"; echo "mmdebstrap could not make the scratch root"; return 1; }
    # A command inside the root, with its own PATH and nothing of this environment.
    # shellcheck disable=SC2034 # for the scripts that call it
    in_root=(chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        DEBIAN_FRONTEND=noninteractive)
}

remove_root() {
    local point
    for point in "$root/proc" "$root/dev/pts"; do
        if mountpoint -q "$point"; then umount "$point"; fi
    done
    # --one-file-system: never into anything still mounted inside.
    rm -rf --one-file-system "$root"
}
