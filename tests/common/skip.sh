#!/usr/bin/env bash
# Stands in for a test that cannot run in this build, and says why: it is
# reported as skipped (exit 77), also under CI=true, since no install step
# would make it run here.
# Usage: skip.sh REASON
echo "SKIPPED: $1"
exit 77
