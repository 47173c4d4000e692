#!/usr/bin/env bash
# Proof that the tests can fail: each mutant below breaks one promise of the program in a
# copy of the tree, the copy is built, and the tests that stand for that promise must then
# fail. Prints each mutant as caught or survived; exits 1 if any survived, or no longer
# applies to the code (its text was not found: the mutant must follow the code it breaks).
#
#   scripts/mutants.sh [WORK_DIR]       default: build/mutants (a copy of the tree, built)
#   MUTANTS_ONLY=REGEX scripts/mutants.sh   only the mutants whose names match (grep -E)
#
# Runs as root, as the CI does (the system rows need it). Only the Linux build: the Windows
# layer's and window's own promises are shown by their tests under Wine, which a mutant
# would have to be cross-built and run for (docs/testing.md lists them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/mutants}"
tree="$work/tree"

# name @@ file @@ perl substitution (applied with -0: the whole file) @@ ctest -R regex
mutants=(
  "the scan looks at 21 lines@@cleaning/stream.h@@s/kScannedLines = 20;/kScannedLines = 21;/@@Stream|Reference"
  "a lone [ does not stop the scan (line by line)@@cleaning/stream.cc@@s/slots_\[i\] == \"\[\"/slots_[i] == \"[[\"/@@Stream|Reference"
  "a [ line does not stop the scan (in bulk)@@cleaning/stream_bulk.cc@@s/if \(p_\[at\] == '\['\) \{\n(\s*)scanning = false;/if (false) {\n\$1scanning = false;/@@Stream|Reference"
  "MORE2 counts as MORE1@@cleaning/helpers.cc@@s/line\[4\] != '1'/line[4] != '2'/@@ExtractLine|IsMore1|Stream|Reference"
  "another header is the spawn header@@cleaning/stream.h@@s/I_WORLDGEM_BIT\]\"/I_WORLDGEM_BIS]\"/@@Stream|Reference|CleaningRun"
  "lines end in LF alone@@cleaning/lines.cc@@s/return Put\(\"\\\\r\\\\n\"\);/return Put(\"\\\\n\");/@@LineWriter|Stream|Reference"
  "the copy is not flushed before the replace@@cleaning/run.cc@@s/Status s = out.value\(\)->Sync\(\);/Status s = Status{};/@@RunFaults"
  "no backup is made@@cleaning/run.cc@@s/Status s = dir_->MakeBackup\(\*save_, save_file_, backup_file_\);/Status s = Status{};/@@CleaningRun|RunFaults"
  "the save's stamps are not compared before the replace@@cleaning/run.cc@@s/(Someone else wrote the save meanwhile[^\n]*\n\s*)if \(std::optional<Failure> f = SaveUnchanged\(\)\) return f;/\$1/@@CleaningRun|WatchedRun"
  "a failed run drops the previous backup@@cleaning/run_stage.cc@@s/dir\.Rename\(files\.aside, files\.backup\)/dir.Delete(files.aside)/@@RunFaults|CleaningRun"
  "the lease is not asked@@cleaning/posix/files.h@@s/if \(!leased_ \|\| ::fcntl\(fd_.get\(\), F_GETLEASE\) != F_UNLCK\) return \{\};/return {};/@@PosixFiles|system.changed"
  "a check that found broken sections exits 0@@command/exit_status.h@@s/inline constexpr int kExitFound = 3;/inline constexpr int kExitFound = 0;/@@system.command"
  "--help leaves out an exit status@@command/exit_status.h@@s/ *\{kExitUsage, texts::kExitUsageHelp\},\n//@@manuals_exit_statuses"
  "names in the log pass through Windows-1251@@cleaning/run.cc@@s/LogName\((save_file_|backup_file_|temp_file_)\)/Utf8ToCp1251(\$1)/g@@system.command|qt_run_tests"
  "names are not escaped@@cleaning/escape.cc@@s/if \(n != 0 && !IsControl\(cp\)\) \{/if (true) {/@@Escaped|system.command"
  "the ACL is not carried over@@cleaning/posix/carry.cc@@s/if \(has_acl && ::fsetxattr\(to, kAccessAcl,/if (false \&\& ::fsetxattr(to, kAccessAcl,/@@CarriedRun|system.carried"
  "a group not kept is not said@@cleaning/posix/carry.cc@@s/if \(made.st_gid != was.st_gid\) lose/if (false) lose/@@system.carried"
  "other names are not said@@cleaning/run.cc@@s/if \(stamp_.links > 1\)/if (stamp_.links > 1000)/@@CarriedRun|system.carried"
  "a check does not look at the save again at its end@@cleaning/run.cc@@s/return SaveUnchanged\(\);/return std::nullopt;/@@CarriedRun|system.changed"
  "the Qt window drops every click during a run, Стоп's too@@ui/qt/main_view.cc@@s/if \(busy_ && IsUserInput\(event->type\(\)\) && !TakesDuringRun\(watched, event\)\) return true;/if (busy_ \&\& IsUserInput(event->type())) return true;/@@qt_input_tests"
  "the second click of a double click starts a run or stops one@@ui/unit1.cc@@s/if \(started_ && now - \*started_ < std::chrono::milliseconds\(view_.DoubleClickMs\(\)\)\) return;/if (false) return;/@@TmainTest|qt_window_tests|qt_input_tests"
  "a chunk is cut after any line, not only after an empty one@@cleaning/stream_chunks.cc@@s/if \(start == 0 \|\| p\[start - 1\] == '\\\\n'\) return lf \+ 1;/return lf + 1;/@@CleanSaveInChunks|Reference|EngineInChunks"
  "the chunks' drops are numbered from each chunk's own start@@cleaning/stream_chunks.cc@@s/drops_.Dropped\(lines_before_ \+ line\);/drops_.Dropped(line);/@@CleanSaveInChunks|Reference|EngineInChunks"
  "a save that ends after an empty line gets one more in chunks@@cleaning/stream_chunks.cc@@s/if \(c.size > 0\) Dispatch\(read_\+\+\);/Dispatch(read_++);/@@CleanSaveInChunks|EngineInChunks"
  "no save is cleaned in chunks@@cleaning/stream_chunks.cc@@s/if \(cleaners < 2\) \{/if (true) {/@@CleanSaveInChunks"
  "two CPUs clean in chunks@@cleaning/stream_chunks.cc@@s/return cpus >= 3 \? std::min\(cpus - 1, kMostCleaners\) : 1;/return cpus >= 2 ? std::min(cpus, kMostCleaners) : 1;/@@ChunkCleaners"
  "the preallocated copy keeps the save's room@@cleaning/posix/files.h@@s/if \(preallocated_ && ::ftruncate/if (false \&\& ::ftruncate/@@PosixFiles"
  "the fault walk injects nothing@@cleaning/testing/faulty_file_system.cc@@s/if \(op != fault_.op\) return \{\};/if (op != fault_.op \|\| true) return {};/@@RunFaults"
)

# A copy of the tracked files, built once; each mutant then rebuilds what it touches.
rm -rf "$tree"
mkdir -p "$tree"
(cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$tree")
cd "$tree"
cmake --preset linux >/dev/null
cmake --build --preset linux >/dev/null

survived=0
for m in "${mutants[@]}"; do
  name="${m%%@@*}" rest="${m#*@@}"
  file="${rest%%@@*}" rest="${rest#*@@}"
  subst="${rest%%@@*}" tests="${rest#*@@}"
  if [ -n "${MUTANTS_ONLY:-}" ] && ! grep -qE "$MUTANTS_ONLY" <<<"$name"; then continue; fi
  cp "$file" "$file.orig"
  perl -0pi -e "$subst" "$file"
  if cmp -s "$file" "$file.orig"; then
    echo "NOT APPLIED  $name ($file: the text to change was not found)"
    survived=1
  elif ! cmake --build --preset linux >/dev/null 2>&1; then
    echo "NOT BUILT    $name"
    survived=1
  elif ctest --preset linux -R "$tests" -j "$(nproc)" >/dev/null 2>&1; then
    echo "SURVIVED     $name (tests: $tests)"
    survived=1
  else
    echo "caught       $name"
  fi
  # Put back, and newer than what the mutant built, so that the next build takes it.
  mv "$file.orig" "$file"
  touch "$file"
done
# The tree as it was, for a next run to build upon.
cmake --build --preset linux >/dev/null
exit $survived
