#!/usr/bin/env bash
# The lost-partition table searched by the quick search: no cell worse than
# recorded in tests/tools/records/lostvol_quick.tsv, none better unrecorded.
set -euo pipefail
exec bash "$(dirname "$0")/lib/lostvol_table.sh" --check quick
