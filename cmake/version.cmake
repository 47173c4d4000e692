# The version every build carries: the project's version (project() in CMakeLists.txt) and,
# after the commit that last set it, the number of commits since and the commit itself:
#
#   1.0.0                      the commit that set 1.0.0, or a tree without git (a tarball)
#   1.0.0+git12.g1a2b3c4       twelve commits after it
#
# dpkg and apt order these as the history does: 1.0.0 < 1.0.0+git1.g... < 1.0.0+git12.g...
# < 1.1.0 (the count compares as a number), so each later commit's packages upgrade the
# earlier ones, and the next release's version, set in project(), upgrades them all. The
# count grows along every line of history (a commit counts all the commits it was made on);
# two branches may share a count, and their hashes tell them apart. A shallow clone lacks
# the history the count needs: it is warned of, and counts only what it holds.
#
# Included, it defines varnholt_version(OUT) for the build (and re-runs CMake when HEAD
# moves, so that a build after a commit carries the commit's version). Run as a script it
# prints the version of a tree, for the tests:
#
#   cmake -DSOURCE_DIR=TREE -P cmake/version.cmake
include_guard(GLOBAL)

# OUT: the version that project() gives in text (a CMakeLists.txt).
function(varnholt_project_version text out)
  string(REGEX MATCH "\nproject\\([^)]* VERSION ([0-9.]+)" match "\n${text}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The version of the tree at source, whose project() says base, and the count of commits
# since the commit that set it (0 without git).
function(varnholt_tree_version source base out count_out)
  set(${out} ${base} PARENT_SCOPE)
  set(${count_out} 0 PARENT_SCOPE)
  find_program(VARNHOLT_GIT git)
  if(NOT VARNHOLT_GIT)
    return()
  endif()
  macro(git var)
    execute_process(COMMAND ${VARNHOLT_GIT} ${ARGN} WORKING_DIRECTORY ${source}
                    OUTPUT_VARIABLE ${var} ERROR_VARIABLE git_error RESULT_VARIABLE git_rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endmacro()
  # Only a tree that is a checkout itself: a tarball unpacked inside some other checkout
  # (a home folder kept in git) has that one's history above it, not its own.
  git(top rev-parse --show-toplevel)
  if(NOT git_rc EQUAL 0)
    if(git_error MATCHES "dubious ownership")
      message(WARNING "git refuses ${source} (${git_error}): version ${base} without a count")
    endif()
    return()
  endif()
  file(REAL_PATH ${source} real_source)
  file(REAL_PATH ${top} real_top)
  if(NOT real_top STREQUAL real_source)
    return()
  endif()
  git(head rev-parse --short=7 HEAD)
  if(NOT git_rc EQUAL 0)
    return()  # no commit yet
  endif()
  # The newest commit whose project() line says another version than its parent's: a
  # change of that line that keeps the version (its languages, say) counts on.
  git(changes log --format=%H -G "^project[(]" -- CMakeLists.txt)
  string(REPLACE "\n" ";" changes "${changes}")
  set(set_at)
  foreach(commit IN LISTS changes)
    git(text show ${commit}:CMakeLists.txt)
    varnholt_project_version("${text}" at)
    git(text show ${commit}^:CMakeLists.txt)
    if(NOT git_rc EQUAL 0)
      set(set_at ${commit})  # the first commit
      break()
    endif()
    varnholt_project_version("${text}" before)
    if(NOT at STREQUAL before)
      set(set_at ${commit})
      break()
    endif()
  endforeach()
  if(NOT set_at)
    return()
  endif()
  git(count rev-list --count ${set_at}..HEAD)
  git(shallow rev-parse --is-shallow-repository)
  if(shallow STREQUAL "true")
    message(WARNING "${source} is a shallow clone: its version counts only the commits it holds")
  endif()
  if(count GREATER 0)
    set(${out} "${base}+git${count}.g${head}" PARENT_SCOPE)
    set(${count_out} ${count} PARENT_SCOPE)
  endif()
endfunction()

# Re-runs CMake when the git file name (as git rev-parse --git-path takes it) changes.
function(varnholt_watch_git name)
  execute_process(COMMAND ${VARNHOLT_GIT} rev-parse --git-path ${name}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE path RESULT_VARIABLE rc
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    file(REAL_PATH ${path} path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    if(EXISTS ${path})  # a file never made would have CMake run at every build
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endif()
endfunction()

# OUT: this build's version (the project's, with the commits since it); COUNT_OUT, if
# given, the count alone (the fourth number of a Windows program's version).
function(varnholt_version out)
  varnholt_tree_version(${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} version count)
  set(${out} ${version} PARENT_SCOPE)
  if(ARGC GREATER 1)
    set(${ARGV1} ${count} PARENT_SCOPE)
  endif()
  if(NOT VARNHOLT_GIT OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
    return()  # not a checkout (.git is a folder, or a file in a worktree)
  endif()
  # HEAD moves on a checkout or a reset, and its reflog grows on a commit too; the branch's
  # own file (unless packed) changes on a commit. CMake runs again when any of them changes,
  # so that a build after a commit carries the commit's version.
  varnholt_watch_git(HEAD)
  varnholt_watch_git(logs/HEAD)
  execute_process(COMMAND ${VARNHOLT_GIT} symbolic-ref -q HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ref ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT ref STREQUAL "")
    varnholt_watch_git(${ref})
  endif()
endfunction()

# As a script: the version of SOURCE_DIR, whose project() gives the version counted from.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)  # what the build has, the script too
  file(READ ${SOURCE_DIR}/CMakeLists.txt text)
  varnholt_project_version("${text}" base)
  varnholt_tree_version(${SOURCE_DIR} ${base} version count)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
endif()
