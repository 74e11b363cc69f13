#!/bin/sh
# A small build to record with `pacely record`: compiler lines on standard output, a warning on
# standard error, a progress bar drawn with CRs, and exit status 1 as a failed link gives.
echo "[1/3] cc -c main.c"
sleep 0.2
echo "main.c:12: warning: unused variable 'n'" >&2
echo "[2/3] cc -c util.c"
sleep 0.3
for p in 25 50 75 100; do
    printf 'linking %3d%%\r' "$p"
    sleep 0.1
done
printf '\n'
echo "ld: undefined reference to 'missing'" >&2
exit 1
