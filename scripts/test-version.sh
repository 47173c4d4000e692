#!/usr/bin/env bash
# The versions cmake/version.cmake gives a history made here, commit by commit: each later
# commit's version orders after the one before for dpkg (and so for apt), along a branch,
# across a merge, past a change of project() that keeps the version and past one that sets
# the next; two commits never share a version; a tree without its own git (a tarball
# unpacked anywhere, in another checkout too) has the project's version.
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
project() { printf 'cmake_minimum_required(VERSION 3.25)\nproject(T VERSION %s LANGUAGES %s)\n' "$@" >CMakeLists.txt; }
versions=()
commit() {
  git add -A && git commit -q -m "$1"
  versions+=("$(version)")
  echo "$1: ${versions[-1]}"
}
project 1.0.0 CXX && commit "sets 1.0.0"
[ "${versions[0]}" = 1.0.0 ] || fail "the commit that sets 1.0.0 is not 1.0.0: ${versions[0]}"
echo a >a && commit "one more"
project 1.0.0 "C CXX" && commit "project() changed, the version kept"
git checkout -q -b side
echo b >b && commit "on a branch"
git checkout -q main
echo c >c && commit "on main meanwhile"
git merge -q --no-edit side && versions+=("$(version)") && echo "the merge: ${versions[-1]}"
project 1.1.0 "C CXX" && commit "sets 1.1.0"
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
