#!/bin/sh
# Stands in for the IP scan script: two hosts of the range answer.
echo 127.0.0.2
echo 127.0.0.3
echo "2 packets received"
