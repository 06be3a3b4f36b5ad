#!/usr/bin/env bash
# Fails on an #include "module/..." (or <module/...>) that the build would not let the file
# see, naming every offending file and line. The rules are the build's own, read from the
# CMake files (each call on one line):
# - src/<folder>/CMakeLists.txt: verrow_module(<target> USES <module> ...): the folder's
#   files may include their own module and the USES modules;
# - src/model/<part>/CMakeLists.txt: verrow_model_part(<part> USES <part> ...): likewise for
#   the parts of the model; the model's own files may include every part;
# - tests/CMakeLists.txt: verrow_test_dir(<dir> ... LIBS <target> ...) for tests/<dir>, and
#   target_link_libraries(test_support ...) for tests/support; bench/CMakeLists.txt:
#   target_link_libraries(bench_...) for bench: each module target linked there lends the
#   folder what its own files may include;
# - anything else (main/, tests/app) may include no module.
# The build runs this whenever a source or a CMake file changed (target check_layers).
set -uo pipefail
cd "$(dirname "$0")/.."

# One awk for the lot: process start-up is what a shell loop over the includes would cost.
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+/' \
    --include='*.h' --include='*.cc' --include='*.mm' src main tests bench |
  awk '
    # The text between the parentheses of a one-line call of `name`, or "".
    function call_args(line, name) {
      if (line !~ ("^[ \t]*" name "\\(.*\\)[ \t]*$")) return ""
      sub("^[ \t]*" name "\\(", "", line)
      sub("\\)[ \t]*$", "", line)
      return line
    }
    # The first word of `words` and the words after its second (a USES list).
    function own_and_uses(words,   w, n, i, list) {
      n = split(words, w, /[ \t]+/)
      list = w[1]
      for (i = 3; i <= n; i++) list = list " " w[i]
      return list
    }
    # What linking the module targets among `words` lets a file include.
    function lent_by(words,   w, n, i, list) {
      n = split(words, w, /[ \t]+/)
      list = ""
      for (i = 1; i <= n; i++) if (w[i] in lends) list = list " " lends[w[i]]
      return list
    }
    # The list of the longest key of `table` that `file` starts with, or "-" when none is.
    function allowed_in(file, table,   prefix, best, list) {
      best = ""; list = "-"
      for (prefix in table)
        if (substr(file, 1, length(prefix)) == prefix && length(prefix) > length(best)) {
          best = prefix; list = table[prefix]
        }
      return list
    }
    function holds(list, word) { return index(" " list " ", " " word " ") > 0 }

    FILENAME ~ /^src\/model\/[^\/]+\/CMakeLists\.txt$/ {
      args = call_args($0, "verrow_model_part")
      if (args != "") { split(args, w, /[ \t]+/); parts["src/model/" w[1] "/"] = own_and_uses(args) }
      next
    }
    FILENAME ~ /^src\/[^\/]+\/CMakeLists\.txt$/ {
      args = call_args($0, "verrow_module")
      if (args != "") {
        folder = FILENAME; sub(/^src\//, "", folder); sub(/\/CMakeLists\.txt$/, "", folder)
        split(args, w, /[ \t]+/)
        lends[w[1]] = own_and_uses(folder substr(args, length(w[1]) + 1))
        rules["src/" folder "/"] = lends[w[1]]
        modules = modules " " folder
      }
      next
    }
    FILENAME == "tests/CMakeLists.txt" {
      args = call_args($0, "verrow_test_dir")
      if (args != "") {
        n = split(args, w, /[ \t]+/); libs = ""; in_libs = 0
        for (i = 2; i <= n; i++) {
          if (w[i] == "LABEL" || w[i] == "E2E_SUITES") { i++; in_libs = 0 }
          else if (w[i] == "LIBS") in_libs = 1
          else if (in_libs) libs = libs " " w[i]
        }
        tests["tests/" w[1] "/"] = libs
      }
      args = call_args($0, "target_link_libraries")
      if (args ~ /^test_support[ \t]/) tests["tests/support/"] = tests["tests/support/"] " " args
      next
    }
    FILENAME == "bench/CMakeLists.txt" {
      args = call_args($0, "target_link_libraries")
      if (args ~ /^bench_/) tests["bench/"] = tests["bench/"] " " args
      next
    }

    # The includes, once every CMake file is read.
    !ready { for (dir in tests) rules[dir] = lent_by(tests[dir]); ready = 1 }
    {
      first = index($0, ":"); file = substr($0, 1, first - 1); rest = substr($0, first + 1)
      second = index(rest, ":"); line = substr(rest, 1, second - 1); text = substr(rest, second + 1)
      target = text; sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", target)
      module = substr(target, 1, index(target, "/") - 1)
      if (!holds(modules, module)) next
      if (!holds(allowed_in(file, rules), module)) {
        print file ":" line ": may not include " module ": " text > "/dev/stderr"; failed = 1
      }
      if (module != "model") next
      allowed = allowed_in(file, parts)
      if (allowed == "-") next
      inner = substr(target, length("model/") + 1); slash = index(inner, "/")
      part = slash ? substr(inner, 1, slash - 1) : ""
      if (!holds(allowed, part)) {
        print file ":" line ": a model part may not include " (part == "" ? "the records and rules" : part) ": " text > "/dev/stderr"
        failed = 1
      }
    }
    END { exit failed }' src/*/CMakeLists.txt src/model/*/CMakeLists.txt tests/CMakeLists.txt bench/CMakeLists.txt -
