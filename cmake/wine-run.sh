#!/usr/bin/env bash
# Runs a Windows program under wine quietly, without install prompts, passing its exit code.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
