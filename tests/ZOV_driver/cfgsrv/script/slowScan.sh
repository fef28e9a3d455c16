#!/bin/sh
# An IP scan that takes its time: nothing is found for five seconds.
sleep 5
echo 127.0.0.2
