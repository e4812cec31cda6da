# cmake --install: the programs (brivane-sim, the 32-bit host brivane-sim32 beside it, brivane-port),
# their man pages (when help2man made them) and a bash completion that completes the commands from
# the installed program's --help.
build=$(cd "$(dirname "$SIM")/.." && pwd)
if command -v cmake >/dev/null 2>&1 && [ -f "$build/cmake_install.cmake" ]; then
  DESTDIR=$WORK/dest cmake --install "$build" --prefix /opt/brivane >"$WORK/out" 2>"$WORK/err" ||
    fail "cmake --install with DESTDIR: $(head -c 300 "$WORK/err")"
  [ -x "$WORK/dest/opt/brivane/bin/brivane-sim" ] || fail "DESTDIR: brivane-sim not under it"
  cmake --install "$build" --prefix "$WORK/inst" >"$WORK/out" 2>"$WORK/err" ||
    fail "cmake --install: $(head -c 300 "$WORK/err")"
  expect_status 0 "installed --version" -- "$WORK/inst/bin/brivane-sim" --version
  expect_line "installed --version" '^brivane-sim [0-9.]+$'
  for program in brivane-sim32 brivane-port; do
    [ ! -x "$build/bin/$program" ] || [ -x "$WORK/inst/bin/$program" ] || fail "cmake --install: no $program"
  done
  # The installed brivane-sim hands a driver file to the installed brivane-sim32.
  if [ -x "$build/bin/brivane-sim32" ] && [ -f "$build/windows/brivanew2.sys" ]; then
    random "$WORK/cd.iso" $((64 * 2048))
    expect_status 0 "installed --image dump" -- "$WORK/inst/bin/brivane-sim" --image "$build/windows/brivanew2.sys" --cdrom "$WORK/cd.iso" dump -o "$WORK/copy.iso"
    expect_same "installed --image dump" "$WORK/cd.iso" "$WORK/copy.iso"
    # Without it, the one line says where it was looked for and how to build it.
    mkdir "$WORK/alone"
    cp "$WORK/inst/bin/brivane-sim" "$WORK/alone/"
    expect_usage "--image without brivane-sim32" -- "$WORK/alone/brivane-sim" --image "$build/windows/brivanew2.sys" tur
    expect_err "--image without brivane-sim32" "looked for at $WORK/alone/brivane-sim32: not there (make all builds it"
  fi
  for program in brivane-sim brivane-port; do
    page=$WORK/inst/share/man/man1/$program.1
    [ -f "$build/$program.1" ] || continue
    [ -f "$page" ] || fail "cmake --install: no man page of $program"
    title=$(echo "$program" | tr a-z A-Z)
    grep -q "^\.TH $title \"1\"" "$page" || fail "man page of $program: no .TH line"
    grep -q 'registration' "$page" || fail "man page of $program: not made from --help"
    for section in "EXIT STATUS" EXAMPLES "COMMAND OPTIONS"; do
      grep -Eq "^\.SH \"?$section\"?\$" "$page" || fail "man page of $program: no $section"
    done
    # Each command's options: dump's --fsync among them.
    grep -q -- 'fsync' "$page" || fail "man page of $program: no options of dump"
  done
  if [ -f "$build/brivane-sim.1" ]; then
    grep -q '^\.SH "TAPE FILE FORMAT"' "$WORK/inst/share/man/man1/brivane-sim.1" || fail "man page: no tape file format"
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
    # After an option that takes a value, nothing but its own values: no command, no file.
    for option in --args --geometry --model --socket --power-on-translation; do
      bash -c '. "$1"; COMP_WORDS=("$2" "$3" ""); COMP_CWORD=2; _brivane_sim; printf "%s\n" "${COMPREPLY[@]}"' \
        sh "$completion" "$WORK/inst/bin/brivane-sim" "$option" >"$WORK/out" 2>"$WORK/err"
      [ -z "$(tr -d '\n' <"$WORK/out")" ] || fail "completion after $option: offers $(head -3 "$WORK/out" | tr '\n' ' ')"
    done
    bash -c '. "$1"; COMP_WORDS=("$2" --build ""); COMP_CWORD=2; _brivane_sim; printf "%s\n" "${COMPREPLY[@]}"' \
      sh "$completion" "$WORK/inst/bin/brivane-sim" >"$WORK/out" 2>"$WORK/err"
    [ "$(sort "$WORK/out" | tr '\n' ' ')" = "win2000 win9x " ] || fail "completion after --build: $(cat "$WORK/out")"
    [ -f "$WORK/inst/share/bash-completion/completions/brivane-port" ] || fail "cmake --install: no completion of brivane-port"
  fi
fi
