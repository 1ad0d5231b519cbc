#!/usr/bin/env bash
# The clang-tidy gate: clang-tidy-19 with the checks of .clang-tidy (every
# finding is an error) over the C++ files of a configured build tree (its
# compile_commands.json).
#
#   bash scripts/tidy.sh BUILD_DIR                 the changed files
#   bash scripts/tidy.sh BUILD_DIR --all           every file
#   bash scripts/tidy.sh BUILD_DIR --all --record  every file, and on success
#                                                  writes HEAD (the tree
#                                                  clean) to scripts/tidy-passed
#
# The changed files are those that differ, in the working tree, from the
# commit named in scripts/tidy-passed (the last one that passed on every
# file): each changed .cc file, and for a changed header every translation
# unit that includes it, directly or not, as the build's dependency files
# record it (so a build must have run; a unit the build has not compiled yet
# is checked whenever a header changed). Every file is checked when that
# commit is missing or when .clang-tidy or this script changed. Record a new commit
# after merges with --all --record and commit scripts/tidy-passed.
# JOBS (default: the number of CPUs) clang-tidy processes run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build tree configured with cmake}
shift
all=false
record=false
for arg in "$@"; do
  case $arg in
    --all) all=true ;;
    --record) record=true ;;
    *) echo "tidy: unknown option $arg" >&2; exit 2 ;;
  esac
done
db=$build/compile_commands.json
[[ -f $db ]] || { echo "tidy: no $db (configure the build first)" >&2; exit 2; }
tidy=$(command -v clang-tidy-19) || { echo "tidy: clang-tidy-19 missing" >&2; exit 2; }
jobs=${JOBS:-$(nproc)}
stamp=scripts/tidy-passed

# Every translation unit of the build, relative to the checkout, once.
mapfile -t units < <(python3 -c '
import json, os, sys
seen = set()
for e in json.load(open(sys.argv[1])):
    f = os.path.relpath(os.path.join(e["directory"], e["file"]))
    if f not in seen:
        seen.add(f)
        print(f)
' "$db" | sort)

base=$(tr -d "[:space:]" 2>/dev/null <"$stamp" || true)
if ! $all && ! git cat-file -e "${base:-none}^{commit}" 2>/dev/null; then
  echo "tidy: no recorded commit ${base:-(none)}; checking every file"
  all=true
fi
if $all; then
  files=("${units[@]}")
else
  mapfile -t changed < <({ git diff --name-only "$base" --; git ls-files --others --exclude-standard; } | sort -u)
  if printf '%s\n' "${changed[@]}" | grep -qxE '\.clang-tidy|scripts/tidy\.sh'; then
    echo "tidy: the checks changed since $base; checking every file"
    files=("${units[@]}")
  else
    # A changed .cc file is checked; for a changed header, every unit that
    # includes it, directly or through other headers, as the build's
    # dependency files record it (Makefiles: the compiler's .o.d files;
    # Ninja: its deps log). A unit without a record (not built yet) is
    # checked whenever a header changed.
    mapfile -t want < <(python3 - "$build" "$PWD" "${changed[@]}" <<'PY'
import glob, json, os, subprocess, sys
build, top, changed = sys.argv[1], sys.argv[2], sys.argv[3:]
rel = lambda p: os.path.relpath(os.path.realpath(p), top)
units = set()
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    units.add(rel(os.path.join(e["directory"], e["file"])))
headers = {f for f in changed if f.endswith(".h") and os.path.isfile(f)}
want = {f for f in changed if f.endswith(".cc") and os.path.isfile(f)}
if headers:
    # unit -> everything it reads
    reads = {}
    def record(deps):
        if deps:
            unit = rel(os.path.join(build, deps[0]))
            reads.setdefault(unit, set()).update(
                rel(os.path.join(build, d)) for d in deps[1:])
    if os.path.exists(os.path.join(build, "build.ninja")):
        out = subprocess.run(["ninja", "-C", build, "-t", "deps"],
                             capture_output=True, text=True).stdout
        deps = []
        for line in out.splitlines():
            if line and not line[0].isspace():
                record(deps)
                deps = []
            elif line.strip():
                deps.append(line.strip())
        record(deps)
    else:
        for d in glob.glob(os.path.join(build, "**", "*.o.d"), recursive=True):
            text = open(d, errors="replace").read().replace("\\\n", " ")
            # "OBJECT: SOURCE HEADER...": the rule's prerequisites.
            record(text.split(":", 1)[1].split() if ":" in text else [])
    for unit in units:
        if unit not in reads or reads[unit] & headers:
            want.add(unit)
print("\n".join(sorted(want)))
PY
    )
    # Only what the build compiles (a fuzz target is not in a plain build).
    mapfile -t files < <(comm -12 <(printf '%s\n' "${want[@]}" | sort -u) \
      <(printf '%s\n' "${units[@]}"))
    echo "tidy: ${#files[@]} of ${#units[@]} files differ from $base"
  fi
fi

status=0
if ((${#files[@]})); then
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  # The defines as in the VORLETS_CLANG_TIDY build (see CMakeLists.txt).
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$jobs" "$tidy" -p "$build" --quiet \
      --extra-arg=-D__cpp_concepts=202002L \
      --extra-arg=-Wno-builtin-macro-redefined >"$log" 2>&1 || status=$?
  grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^$' \
    "$log" || true
fi
if ((status != 0)); then
  echo "tidy: findings above" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files clean"
if $record; then
  if ! $all || [[ -n $(git status --porcelain) ]]; then
    echo "tidy: --record needs --all and a clean tree" >&2
    exit 2
  fi
  git rev-parse HEAD >"$stamp"
  echo "tidy: recorded $(cat "$stamp") in $stamp; commit it"
fi
