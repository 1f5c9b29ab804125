#!/usr/bin/env bash
# The whole check, as CI runs it:
#
#   1. setup (scripts/setup.sh)
#   2. build/        Release build with tests; ctest
#      build-make/   the same with CMake's default generator (Unix
#                    Makefiles), so that the build keeps working without
#                    Ninja, and quorvane linked dynamically; ctest
#   3. build-asan/   address + undefined-behaviour sanitizers; ctest
#   4. build-fuzz/   clang + libFuzzer; each fuzz target for a fixed time
#                    (QV_FUZZ_SECONDS, default 20) from its seed corpus
#   5. valgrind memcheck over one whole run of build-make's quorvane
#                    (dynamically linked, so that its heap is watched) on the TeX sample
#                    document (with PK fonts when qvzfont is built)
#   6. the Debian package, as root (scripts/deb_test.sh)
#
# Every stage runs even after an earlier one failed, unless it needs that
# one's build.  The exit status is 0 only when everything passed.  The last
# lines repeat ctest's summaries and give the totals.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

fuzz_seconds="${QV_FUZZ_SECONDS:-20}"
build_dir="$QV_ROOT/build"
make_dir="$QV_ROOT/build-make"
asan_dir="$QV_ROOT/build-asan"
fuzz_dir="$QV_ROOT/build-fuzz"
log_dir="$QV_ROOT/build-logs"
mkdir -p "$log_dir"

failures=()
summaries=()
passed_total=0
failed_total=0
fail() { failures+=("$1"); echo "FAILED: $1"; }

# run_ctest NAME BUILD_DIR: runs the suite, keeps its summary line and adds
# its counts to the totals.
run_ctest() {
  local name="$1" dir="$2" log="$log_dir/ctest-$1.log"
  ctest --test-dir "$dir" --output-on-failure -j "$QV_JOBS" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local line
  line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)"
  if [ -z "$line" ]; then
    fail "$name: ctest ran no test (status $status)"
    return
  fi
  summaries+=("$name: $line")
  local failed total
  failed="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")"
  passed_total=$((passed_total + total - failed))
  failed_total=$((failed_total + failed))
  if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$total" -eq 0 ]; then
    fail "$name: ctest ($line)"
  fi
}

say "setup"
"$QV_ROOT/scripts/setup.sh" || { echo "FAILED: setup"; exit 1; }

# --- 2. Normal build and tests ---------------------------------------------
say "build: Release with tests ($build_dir)"
mkdir -p "$build_dir"
if configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=ON &&
   build "$build_dir"; then
  say "ctest ($build_dir)"
  run_ctest release "$build_dir"
else
  fail "release build"
fi

# The same with the default generator, as a user who types no -G builds:
# configure, build and ctest go through cmake alone (no generator named,
# none taken from the environment).  This build links quorvane dynamically,
# so that both ways of linking are tested and valgrind (stage 5), which can
# watch the heap only of a dynamically linked program, has one.
say "build: Release with tests, default generator, dynamic linking ($make_dir)"
mkdir -p "$make_dir"
if env -u CMAKE_GENERATOR cmake -S "$QV_ROOT" -B "$make_dir" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=ON \
     -DQV_STATIC_PROGRAM=OFF \
     >"$make_dir/configure.log" 2>&1 &&
   cmake --build "$make_dir" -j "$QV_JOBS"; then
  say "ctest ($make_dir)"
  run_ctest default-generator "$make_dir"
else
  cat "$make_dir/configure.log"
  fail "release build with the default generator"
fi

# --- 3. Sanitizer build and tests ------------------------------------------
say "build: sanitizers ($asan_dir)"
mkdir -p "$asan_dir"
if configure "$asan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_BUILD_TESTS=ON &&
   build "$asan_dir"; then
  say "ctest ($asan_dir)"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest sanitizers "$asan_dir"
else
  fail "sanitizer build"
fi

# --- 4. Fuzz targets ---------------------------------------------------------
fuzz_runs=0
if [ -f "$QV_ROOT/fuzz/CMakeLists.txt" ]; then
  say "build: fuzz targets ($fuzz_dir)"
  mkdir -p "$fuzz_dir"
  if CC=clang CXX=clang++ configure "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF &&
     build "$fuzz_dir"; then
    while IFS= read -r target; do
      name="$(basename "$target")"
      src="$QV_ROOT/fuzz/${name#fuzz_}"
      work="$fuzz_dir/corpus-work/$name"
      rm -rf "$work"
      mkdir -p "$work"
      seeds=()
      [ -d "$src/corpus" ] && seeds+=("$src/corpus")
      say "fuzz: $name for ${fuzz_seconds}s"
      # New inputs go into the scratch corpus, never into the seeds.
      if "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
           -print_final_stats=1 -artifact_prefix="$fuzz_dir/" \
           "$work" "${seeds[@]}" >"$log_dir/$name.log" 2>&1; then
        tail -n 3 "$log_dir/$name.log"
        fuzz_runs=$((fuzz_runs + 1))
      else
        tail -n 40 "$log_dir/$name.log"
        fail "fuzz target $name (log: $log_dir/$name.log)"
      fi
    done < <(find "$fuzz_dir" -type f -name 'fuzz_*' -perm -u+x -not -path '*/CMakeFiles/*' | sort)
    [ "$fuzz_runs" -gt 0 ] || [ "${#failures[@]}" -gt 0 ] || fail "fuzz: no target was built"
  else
    fail "fuzz build"
  fi
fi

# --- 5. valgrind over one whole run ------------------------------------------
valgrind_done=no
if compgen -G "$QV_ROOT/tests/app/e2e_*.cpp" >/dev/null; then
  # The dynamically linked program, whose heap valgrind can watch.
  quorvane="$(program "$make_dir" quorvane)"
  [ -n "$quorvane" ] && ldd "$quorvane" >/dev/null 2>&1 || quorvane=""
  qvzfont="$(program "$build_dir" qvzfont)"
  sample="$(find "$build_dir/tests" -name sample.dvi 2>/dev/null | head -n 1)"
  if [ -z "$quorvane" ] || [ -z "$sample" ]; then
    fail "valgrind: no dynamically linked quorvane in $make_dir or no sample.dvi in $build_dir"
  else
    vg_dir="$build_dir/valgrind"
    rm -rf "$vg_dir"
    mkdir -p "$vg_dir"
    cp "$sample" "$vg_dir/sample.dvi"
    # the picture headers that the sample's BMF special names, for -b
    cp "$QV_ROOT"/tests/data/*.bmf "$QV_ROOT"/tests/data/*.pcx "$vg_dir/" 2>/dev/null || true
    mode=(-f)
    if [ -n "$qvzfont" ]; then
      # faces A to D, as the sample document uses them
      if (cd "$vg_dir" && "$qvzfont" build -o fonts "$QV_FONT_UMING" "$QV_FONT_ZENHEI" \
            "$QV_FONT_UMING:1=umingc" "$QV_FONT_ZENHEI:1=wqyd" >qvzfont.log 2>&1); then
        mode=()
      else
        fail "valgrind: qvzfont could not compile the fonts (log: $vg_dir/qvzfont.log)"
      fi
    fi
    say "valgrind: quorvane -y -b${mode[*]:+ ${mode[*]}} sample.dvi out.dvi"
    if (cd "$vg_dir" && QVHZPATH=fonts QVPKPATH='pk/dpi$d' \
          valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
                   --track-origins=yes --log-file=valgrind.log \
                   "$quorvane" -y -b "${mode[@]}" sample.dvi out.dvi >run.log 2>&1); then
      grep -E 'ERROR SUMMARY|definitely lost' "$vg_dir/valgrind.log"
      valgrind_done=yes
    else
      cat "$vg_dir/run.log"
      tail -n 40 "$vg_dir/valgrind.log"
      fail "valgrind run (log: $vg_dir/valgrind.log)"
    fi
  fi
fi

# --- 6. The Debian package -------------------------------------------------
# Built into build-deb/, judged by lintian, installed into this machine's
# /usr with apt-get, the README's example run with nothing set, removed and
# purged without a trace.  Needs root; runs alone, after every ctest.
deb_done=no
say "Debian package (scripts/deb_test.sh)"
"$QV_ROOT/scripts/deb_test.sh" 2>&1 | tee "$log_dir/deb_test.log"
case "${PIPESTATUS[0]}" in
  0) deb_done=yes ;;
  77) ;;
  *) fail "Debian package (log: $log_dir/deb_test.log)" ;;
esac

# --- Summary ---------------------------------------------------------------
say "summary"
for s in "${summaries[@]}"; do echo "$s"; done
[ "$fuzz_runs" -gt 0 ] && echo "fuzz: $fuzz_runs targets ran ${fuzz_seconds}s each without a finding"
[ "$valgrind_done" = yes ] && echo "valgrind: no memory errors"
[ "$deb_done" = yes ] && echo "Debian package: lintian clean, installed, example run, removed without a trace"
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "ctest: $passed_total passed, $failed_total failed"
[ "${#failures[@]}" -eq 0 ]
