# cmake --install: the program, its man page (when help2man made it) and a bash completion that
# completes the commands from the installed program's --help.
build=$(cd "$(dirname "$SIM")/.." && pwd)
if command -v cmake >/dev/null 2>&1 && [ -f "$build/cmake_install.cmake" ]; then
  cmake --install "$build" --prefix "$WORK/inst" >"$WORK/out" 2>"$WORK/err" ||
    fail "cmake --install: $(head -c 300 "$WORK/err")"
  expect_status 0 "installed --version" -- "$WORK/inst/bin/brivane-sim" --version
  expect_line "installed --version" '^brivane-sim [0-9.]+$'
  if [ -f "$build/brivane-sim.1" ]; then
    [ -f "$WORK/inst/share/man/man1/brivane-sim.1" ] || fail "cmake --install: no man page"
    grep -q '^\.TH BRIVANE-SIM "1"' "$WORK/inst/share/man/man1/brivane-sim.1" || fail "man page: no .TH line"
    grep -q 'registration' "$WORK/inst/share/man/man1/brivane-sim.1" || fail "man page: not made from --help"
  fi
  completion=$WORK/inst/share/bash-completion/completions/brivane-sim
  [ -f "$completion" ] || fail "cmake --install: no bash completion"
  if command -v bash >/dev/null 2>&1; then
    bash -c '. "$1"; COMP_WORDS=("$2" --disk x.img re); COMP_CWORD=3; _brivane_sim; printf "%s\n" "${COMPREPLY[@]}"' \
      sh "$completion" "$WORK/inst/bin/brivane-sim" >"$WORK/out" 2>"$WORK/err"
    [ "$(sort "$WORK/out" | tr '\n' ' ')" = "read read-cd registration restore rewind " ] ||
      fail "completion of re: $(cat "$WORK/out" "$WORK/err")"
    bash -c '. "$1"; COMP_WORDS=("$2" restore --no); COMP_CWORD=2; _brivane_sim; printf "%s\n" "${COMPREPLY[@]}"' \
      sh "$completion" "$WORK/inst/bin/brivane-sim" >"$WORK/out" 2>"$WORK/err"
    expect_line "completion of restore --no" '^--no-sync$'
  fi
fi
