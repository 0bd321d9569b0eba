#!/bin/sh
# A shell stand-in that prints a fixed screen for the terminal picture test:
# a ruler, SGR attributes, CJK, a composed mark, an emoji, an underline in its
# own colour, boxes and a powerline prompt. It waits for the tile to settle
# its size first, then says it is done in $TALLOWIN_HOME/printed.
sleep 1
printf '\033[2J\033[H\033[?25l'
printf '%s' 0123456789 0123456789 0123456789 0123456789 0123456789 0123456789; printf '\r\n'
printf '\033[1mbold\033[0m \033[3mitalic\033[0m \033[1;3mboth\033[0m \033[4munder\033[0m \033[21mdouble\033[0m \033[4:3mcurly\033[0m \033[4:4mdotted\033[0m \033[4:5mdashed\033[0m\r\n'
printf '\033[9mstrike\033[0m \033[53mover\033[0m [\033[8mhidden\033[0m] \033[7minverse\033[0m \033[2mdim\033[0m \033[31mred\033[0m \033[1;31mbold red\033[0m\r\n'
printf '中文 e\314\201 👍 end \033[4;58;2;255;0;255munder\033[0m\r\n'
printf '┌─┐ ╔═╗ ▀▄█░\r\n│ │ ║ ║ ━┃┏┓\r\n└─┘ ╚═╝ ╭─╮\r\n'
printf '\033[30;44m user \033[34;42m\356\202\260\033[30;42m ~/src \033[32;49m\356\202\260\033[0m $\r\n'
: > "$TALLOWIN_HOME/printed"
exec sleep 600
