#!/usr/bin/env bash
# How often a job killed outright at a random moment, while it replaces an
# existing output, leaves a temporary or a damaged file: 400 kills of seal
# and 400 of open (KILLS to change it), through tests/tool/killed.sh.
# Usage: bench/killloop.sh [BUILD]   (default: build/default)
set -u
cd "$(dirname "$0")/.."
build=${1:-build/default}
KILLS=${KILLS:-400} exec tests/tool/killed.sh "$PWD/$build/lib/libkuznechik.so" -- "$PWD/$build/bin/kuznechikhost"
