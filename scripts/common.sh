# Shared by ./run and ./test: install what is missing, then configure and build.
# Sourced, not executed.

QLN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Several checkouts of the tree share one compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QLN_ROOT}"
# The tests share a precompiled header (cmake/QuillonTargets.cmake): the cache
# can keep what is compiled with it only when it leaves out the header's
# macro and time checks (the header is rebuilt whenever the Qt headers change).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

qln_log() { printf '[quillon] %s\n' "$*" >&2; }

qln_missing_packages() {
    local pkg wanted=()
    while read -r pkg; do
        pkg="${pkg%%#*}"; pkg="${pkg//[[:space:]]/}"
        [ -n "$pkg" ] && wanted+=("$pkg")
    done < "$QLN_ROOT/scripts/packages.txt"
    # One query for the whole list: a start with nothing to install stays quick.
    local -A installed=()
    local name status
    while IFS=$'\t' read -r name status; do
        [ "$status" = "install ok installed" ] && installed["$name"]=1
    done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null)
    for pkg in "${wanted[@]}"; do
        [ -n "${installed[$pkg]:-}" ] || printf '%s\n' "$pkg"
    done
}

qln_install_packages() {
    command -v dpkg-query >/dev/null 2>&1 || { qln_log "dpkg-query not found: this script expects Debian 12"; return 1; }
    local missing
    missing="$(qln_missing_packages)"
    [ -n "$missing" ] || return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            qln_log "missing packages, and not root and no sudo to install them:"
            printf '  %s\n' $missing >&2
            return 1
        fi
    fi
    qln_log "installing: $(echo $missing)"
    if ! { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
           "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing; } >&2; then
        missing="$(qln_missing_packages)"
        if [ -n "$missing" ]; then
            qln_log "these packages could not be installed:"
            printf '  %s\n' $missing >&2
            return 1
        fi
    fi
    return 0
}

# How many jobs to build and test with: QLN_JOBS, else one per core.
qln_jobs() { echo "${QLN_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# qln_build BUILD_DIR TARGET [extra cmake args...]
# Configures BUILD_DIR when it is new or the arguments changed (the build
# itself re-runs CMake when a CMakeLists.txt changes), then builds TARGET
# ("all" for everything).
qln_build() {
    local dir="$1" target="$2"; shift 2
    local gen=() launcher=()
    command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    local stamp="$dir/.qln-configure-args"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$QLN_ROOT" -B "$dir" "${gen[@]}" "${launcher[@]}" "$@" >&2 || return 1
    elif [ "$(cat "$stamp" 2>/dev/null)" != "$*" ]; then
        cmake "$dir" "$@" >/dev/null || return 1
    fi
    printf '%s' "$*" > "$stamp"
    cmake --build "$dir" --parallel "$(qln_jobs)" --target "$target" >&2
}
