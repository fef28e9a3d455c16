#!/bin/sh
# An IP scan whose tool fails: one line on the error output, no host.
echo "no route to host" >&2
exit 1
