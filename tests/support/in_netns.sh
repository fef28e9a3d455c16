#!/bin/sh
# Runs a test program inside the network namespace that unshare made for it: loopback is all it
# has, so programs that bind the fixed LonTalk/IP ports can run side by side.
ip link set lo up || exit 1
exec "$@"
