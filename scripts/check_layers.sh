#!/usr/bin/env bash
# Fails on an #include "module/..." (or <module/...>) against the allowed directions:
# model <- accounts <- server <- admin; model <- client; only src/main assembles them; the
# app under main/ uses none. Tests may use what the module they test may use; the handler
# tests make their server roots with the offline commands of admin; the end-to-end tests
# read the model's and the client's records. Names every offending file and line.
set -uo pipefail
cd "$(dirname "$0")/.."

modules="model accounts server admin client main"
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^/">]+)/'

# The modules a folder's files may include.
allowed_for() {
  case "$1" in
    src/model/* | tests/model/* | tests/support/* | bench/*) allowed="model" ;;
    src/accounts/* | tests/accounts/*) allowed="model accounts" ;;
    src/server/*) allowed="model accounts server" ;;
    src/admin/* | tests/admin/* | tests/server/*) allowed="model accounts server admin" ;;
    src/client/* | tests/client/* | tests/e2e/*) allowed="model client" ;;
    src/main/* | tests/cli/*) allowed="model accounts server admin client main" ;;
    *) allowed="" ;;
  esac
}

# The model parts a part's files may include ("" for the model's own folder: all).
parts_for() {
  case "$1" in
    src/model/core/*) parts="core" ;;
    src/model/json/*) parts="core json" ;;
    src/model/fs/*) parts="core fs" ;;
    src/model/net/*) parts="core json net" ;;
    *) parts="" ;;
  esac
}
part_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]model/(([^/">]+)/)?'

status=0
while IFS=: read -r file line text; do
  [[ $text =~ $include ]] || continue
  module=${BASH_REMATCH[1]}
  case " $modules " in *" $module "*) ;; *) continue ;; esac
  allowed_for "$file"
  case " $allowed " in
    *" $module "*) ;;
    *) echo "$file:$line: may not include $module: $text" >&2; status=1 ;;
  esac
  [ "$module" = model ] || continue
  parts_for "$file"
  [ -n "$parts" ] || continue
  [[ $text =~ $part_include ]]
  part=${BASH_REMATCH[2]}
  case " $parts " in
    *" $part "*) ;;
    *) echo "$file:$line: a model part may not include ${part:-the records and rules}: $text" >&2; status=1 ;;
  esac
done < <(grep -rnE "$include" --include='*.h' --include='*.cc' --include='*.mm' src main tests bench)
exit $status
