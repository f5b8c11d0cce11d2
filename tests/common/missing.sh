#!/usr/bin/env bash
# Stands in for a test whose tool is missing: reports it skipped (exit 77),
# or failed under CI=true, where every test must run.
# Usage: missing.sh TOOL HOW-TO-INSTALL
echo "SKIPPED: $1 is not installed ($2)"
[ "${CI:-}" = true ] && exit 1
exit 77
