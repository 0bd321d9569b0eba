#!/bin/bash
# A shell stand-in for the emoji window test. In pure green text: a line of
# two bars at columns 0 and 20 (the test measures the cells by them), then
# the cases two to a line, at columns 2 and 22 between bars, a blank line after
# each so that every line is a band of its own in the picture. The test's
# table lists the same cases in the same order. It says it is done in
# $TALLOWIN_HOME/printed.
sleep 1
printf '\033[2J\033[H\033[?25l\033[38;2;0;255;0m|\033[21G|\r\n\r\n'
set -- \
    '☔' '☔︎' \
    '☕' '☕︎' \
    '♈' '♈︎' \
    '⚡' '⚡︎' \
    '◽' '◽︎' \
    '❤️' '❤︎' \
    '☝️' '☝︎' \
    '⚕️' '⚕︎' \
    '✌️' '✌︎' \
    '5️⃣' '5⃣' \
    '#️⃣' '*⃣' \
    
while [ $# -ge 2 ]; do
    printf '| %s |\033[21G| %s |\r\n\r\n' "$1" "$2"
    shift 2
done
: > "$TALLOWIN_HOME/printed"
exec sleep 600
