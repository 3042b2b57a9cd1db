#!/bin/sh
# The manual page renders without a single groff warning, and is plain ASCII (German letters as
# groff escapes), so that it looks the same with or without an input-encoding preprocessor.
# Exit code 77 (skipped) when groff is not installed.
set -u
page=$1
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed"
  exit 77
fi
status=0
warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "groff warnings in $page:"
  echo "$warnings"
  status=1
fi
if LC_ALL=C grep -n '[^ -~]' "$page"; then
  echo "non-ASCII or control characters in $page (lines above)"
  status=1
fi
# Every section a reader looks for.
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES; do
  if ! grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$page"; then
    echo "section $section missing in $page"
    status=1
  fi
done
exit $status
