#!/usr/bin/env bash
# The .deb as a user of a fresh Debian 12 gets it: installed with apt-get (its dependencies
# from the mirror), used, removed and purged in a minimal bookworm root, after which nothing
# of it may be left.
#   fresh-root.sh PACKAGE.deb CACHE VERSION
# CACHE keeps the minimal root (made once by debootstrap, about a minute) and apt's
# downloads between runs; each run works on a copy of the root in memory. Needs root (debootstrap, chroot, mounts); skipped otherwise.
#
# The run's mounts live in a mount namespace of its own, which takes them along however the
# run ends. Where no such namespace can be had (inside a chroot or a container, which refuses
# a new namespace or a change of the root's propagation), the run mounts in the namespace it
# is in and undoes its mounts itself when it ends. Where nothing may be mounted at all, the
# check says so in one line and is skipped.
set -euo pipefail

if [[ ${1-} == --inside ]]; then
    inside=true
    shift
else
    inside=false
fi
deb=$1 cache=$2 version=$3
user=signer

# ---- Inside: in a mount namespace of its own, or else in the one it was started in. Either
# way its mounts, the root's copy in memory included, are undone when it ends, also by
# SIGINT, SIGTERM or SIGHUP, and the simulator it starts is stopped first.
if $inside; then
    root=$cache/root
    status=0
    fail() {
        echo "fresh root: $*" >&2
        status=1
    }
    mounts=()
    sim=
    undo() {
        if [[ -n $sim ]]; then
            kill "$sim" 2>/dev/null || true
            wait "$sim" 2>/dev/null || true
        fi
        local at
        for ((at = ${#mounts[@]} - 1; at >= 0; at--)); do
            umount "${mounts[at]}" 2>/dev/null || umount --lazy "${mounts[at]}" || true
        done
    }
    trap undo EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    mount_at() {
        local at=${*: -1}
        mount "$@"
        mounts+=("$at")
    }
    mkdir -p "$root"
    mount_at -t tmpfs -o mode=755 fresh-root "$root"
    tar -C "$root" -xf "$cache/bookworm-minbase.tar"
    mount_at -t proc proc "$root/proc"
    mount_at --bind /dev "$root/dev"
    mount_at --bind /dev/pts "$root/dev/pts"
    mkdir -p "$cache/archives/partial"
    mount_at --bind "$cache/archives" "$root/var/cache/apt/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    as_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
    # apt and dpkg talk a lot; what they said is shown only when they fail.
    quietly() {
        local said
        said=$("$@" 2>&1) || {
            echo "$said" >&2
            return 1
        }
    }
    # Each command replaces the one before it, so a program started in the background keeps
    # the process id the shell gives it.
    as_user=(chroot --userspec=$user:$user "$root" env -i PATH=/usr/bin:/bin HOME=/home/$user)
    # Every file and link of the root, but for what apt, dpkg and the user change anyway.
    snapshot() {
        (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp \
            -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
            -o -path ./var/log -o -path ./home -o -path ./root \) -prune -o \
            ! -type d -print | sort)
    }

    export DEBIAN_FRONTEND=noninteractive
    cp "$deb" "$root/tmp/"
    quietly as_root useradd --create-home $user
    quietly as_root apt-get update
    quietly as_root apt-get install -y "/tmp/$(basename "$deb")"
    mapfile -t files < <(as_root dpkg -L ledsign)
    installed=$(snapshot)

    # The programs run, as a user would run them.
    for program in ledsign-editor ledsign-send ledsign-sim ledsign-serve; do
        said=$("${as_user[@]}" $program --version) || fail "$program --version failed"
        [[ $said == "$program $version" ]] || fail "$program --version says '$said'"
    done
    frames=$("${as_user[@]}" ledsign-send --dry-run HELLO) || fail "ledsign-send --dry-run failed"
    [[ $(wc -l <<<"$frames") -eq 4 && $frames == "CC 11 05 "* ]] ||
        fail "ledsign-send --dry-run printed: $frames"
    page=$("${as_user[@]}" man -w ledsign-send) || fail "man -w ledsign-send failed"
    [[ $page == /usr/share/man/man1/ledsign-send.1.gz ]] || fail "man -w ledsign-send: $page"
    # The simulator links its terminal as com1 in the user's data folder, where the sender
    # finds it and records its history.
    "${as_user[@]}" ledsign-sim >"$root/tmp/sim.out" 2>&1 &
    sim=$!
    for _ in $(seq 200); do
        grep -q '^ready ' "$root/tmp/sim.out" && break
        kill -0 $sim 2>/dev/null || break
        sleep 0.1
    done
    grep -q "^ready /dev/pts/[0-9]* /home/$user/.local/share/ledsign/COM1$" "$root/tmp/sim.out" ||
        fail "the simulator did not link com1 in the data folder: $(cat "$root/tmp/sim.out")"
    "${as_user[@]}" ledsign-send -q HELLO || fail "ledsign-send to the simulator failed"
    kill -TERM $sim
    wait $sim || fail "the simulator ended with status $?"
    sim=
    grep -q '^message slot=1 luminance=1 speed=1 text="HELLO"$' "$root/tmp/sim.out" ||
        fail "the simulator got no HELLO: $(cat "$root/tmp/sim.out")"
    [[ $("${as_user[@]}" ledsign-send --last --dry-run) == "$frames" ]] ||
        fail "ledsign-send --last did not find the history in the data folder"
    ! compgen -G "$root/run/lock/LCK..*" >/dev/null || fail "a port lock is left"
    # The service is installed, not started, and configures no sign.
    [[ -f $root/lib/systemd/system/ledsign-serve.service ]] || fail "no unit for ledsign-serve"
    ! grep -qE '^\[signs\.' "$root/etc/ledsign/serve.toml" || fail "serve.toml configures a sign"

    # Removed, then purged: nothing of the package is left, and nothing new was left behind.
    # (Without configuration files the removal leaves nothing to purge, and apt-get purge
    # would not know the package any more; dpkg says so and goes on.)
    quietly as_root apt-get remove -y ledsign
    quietly as_root dpkg --purge ledsign
    if as_root dpkg-query -W -f='${Status}\n' ledsign 2>/dev/null | grep -q installed; then
        fail "dpkg still knows ledsign after the purge"
    fi
    for file in "${files[@]}"; do
        [[ -e $root$file || -L $root$file ]] || continue
        # A folder may stay when other packages have files in it.
        if [[ -d $root$file ]] && as_root dpkg-query -S "$file" >/dev/null 2>&1; then
            continue
        fi
        fail "left after the purge: $file"
    done
    left=$(comm -13 <(echo "$installed") <(snapshot))
    [[ -z $left ]] || fail "new files after the purge: $left"
    exit $status
fi

# ---- Outside: the cached minimal root, a copy of it for this run, and the run.
if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: needs root (debootstrap, chroot, mounts)"
    exit 77
fi
[[ -f $deb ]] || {
    echo "no package $deb: run scripts/package.sh deb" >&2
    exit 1
}
deb=$(realpath "$deb")
mkdir -p "$cache"
cache=$(realpath "$cache")
# What this environment allows: a mount namespace of its own with private mounts, or else
# mounts where it is, or nothing.
if unshare --mount --propagation private true 2>/dev/null; then
    isolate=(unshare --mount --propagation private)
else
    probe=$(mktemp -d "$cache/mount-probe.XXXXXX")
    if mount -t tmpfs probe "$probe" 2>/dev/null; then
        umount "$probe"
        rmdir "$probe"
        isolate=()
    else
        rmdir "$probe"
        echo "skipped: this environment allows no mounts (needed for a Debian root to install into)"
        exit 77
    fi
fi
base=$cache/bookworm-minbase.tar
if [[ ! -f $base ]]; then
    # The mirror this machine uses, as its own apt sources name it.
    mirror=$(grep -hoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list \
        /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
        head -n 1 | tr -d ' ' || true)
    mirror=${mirror:-http://deb.debian.org/debian}
    echo "making a minimal Debian 12 root from $mirror (once)"
    rm -rf --one-file-system "$cache/making"
    debootstrap --variant=minbase --include=man-db bookworm "$cache/making" "$mirror" \
        >"$cache/debootstrap.log" 2>&1 || {
        tail -n 20 "$cache/debootstrap.log" >&2
        exit 1
    }
    # Its downloads go to apt's cache of the runs.
    mkdir -p "$cache/archives"
    mv "$cache/making/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
    tar -C "$cache/making" -cf "$base.part" . && mv "$base.part" "$base"
    rm -rf --one-file-system "$cache/making"
fi
exec "${isolate[@]}" "$0" --inside "$deb" "$cache" "$version"
