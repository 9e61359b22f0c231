#!/bin/sh
# Prints the texts of the README's tables of messages and causes, one a line:
# the first cell of each row below the header. The end-to-end tests hold
# the programs to these texts.
# Usage: readme_messages.sh README.md
awk '/^## / { inside = ($0 == "## Messages and exit statuses") }
     inside && /^\| / {
         split($0, cell, " \\| "); text = substr(cell[1], 3)
         if (text != "message" && text != "cause") print text
     }' "$1"
