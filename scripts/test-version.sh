#!/usr/bin/env bash
# The versions cmake/version.cmake gives a history made here, commit by commit: each later
# commit's version orders after the one before for dpkg (and so for apt), along a branch,
# across a merge, past a change of project() that keeps the version and past one that sets
# the next; two commits never share a version; a tree without its own git (a tarball
# unpacked anywhere, in another checkout too) has the project's version. The history is a
# CMake project that takes its version as the build does, built once configured and again
# after each commit with nothing but "cmake --build": each build must carry its commit's
# version, as CMake runs again by itself when HEAD moves.
#
#   scripts/test-version.sh    (ctest runs it as version_orders_commits)
set -euo pipefail
script=$(realpath "$(dirname "$0")/../cmake/version.cmake")
fail() { echo "$*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
git init -q -b main repo
cd repo
git config user.name test && git config user.email test@example.org
version() { cmake -DSOURCE_DIR="${1:-$PWD}" -P "$script"; }
project() {  # VERSION DESCRIPTION: a CMakeLists.txt that writes its version as it configures
  cat >CMakeLists.txt <<EOF
cmake_minimum_required(VERSION 3.25)
project(T VERSION $1 DESCRIPTION "$2" LANGUAGES NONE)
include($script)
varnholt_version(version)
file(WRITE \${PROJECT_BINARY_DIR}/version.txt \${version})
EOF
}
versions=()
built() {  # the version of the tree's build, as "cmake --build" leaves it
  [ -d "$work/build" ] || cmake -S . -B "$work/build" -G Ninja >/dev/null
  cmake --build "$work/build" >/dev/null
  cat "$work/build/version.txt"
}
record() {
  versions+=("$(version)")
  echo "$1: ${versions[-1]}"
  local build
  build=$(built)
  [ "$build" = "${versions[-1]}" ] || fail "$1: built as $build, not ${versions[-1]}"
}
commit() { git add -A && git commit -q -m "$1" && record "$1"; }
project 1.0.0 "" && commit "sets 1.0.0"
[ "${versions[0]}" = 1.0.0 ] || fail "the commit that sets 1.0.0 is not 1.0.0: ${versions[0]}"
echo a >a && commit "one more"
project 1.0.0 "described" && commit "project() changed, the version kept"
git checkout -q -b side
echo b >b && commit "on a branch"
git checkout -q main
echo c >c && commit "on main meanwhile"
git merge -q --no-edit side && record "the merge"
project 1.1.0 "described" && commit "sets 1.1.0"
[ "${versions[-1]}" = 1.1.0 ] || fail "the commit that sets 1.1.0 is not 1.1.0: ${versions[-1]}"
echo d >d && commit "after 1.1.0"

# In the order of history: the branch and main meanwhile are each after the
# commit before them and before the merge, not ordered between themselves.
for pair in "0 1" "1 2" "2 3" "2 4" "3 5" "4 5" "5 6" "6 7"; do
  set -- $pair
  dpkg --compare-versions "${versions[$1]}" lt "${versions[$2]}" ||
    fail "${versions[$2]} does not order after ${versions[$1]}"
done
[ "$(printf '%s\n' "${versions[@]}" | sort -u | wc -l)" -eq ${#versions[@]} ] ||
  fail "two commits share a version: ${versions[*]}"

mkdir "$work/tarball" && git archive HEAD | tar -C "$work/tarball" -x
[ "$(version "$work/tarball")" = 1.1.0 ] || fail "a tree without git: $(version "$work/tarball")"
mkdir inner && git archive HEAD | tar -C inner -x
[ "$(version "$PWD/inner")" = 1.1.0 ] || fail "a tree in another checkout: $(version "$PWD/inner")"
echo "versions ordered: ${versions[*]}; without git: 1.1.0"
