# Sourced by the scripts that start Wine, before they start it: runs the
# script again under a fixed address layout, where the system allows it.
# Debian's Wine starts without a preloader, so nothing keeps free the low
# addresses a Windows process needs while Linux maps the loader's own: with
# address randomization one now and then lands where Wine puts the shared
# user data, and Wine ends the program with status 1 and no output before it
# runs (seen about once in 2,000 starts on a loaded machine, a program that
# does nothing included). With a fixed layout it does not happen.
personality=$(cat /proc/self/personality 2>/dev/null || echo 0)
if [ $((0x$personality & 0x0040000)) -eq 0 ] && setarch -R true 2>/dev/null; then
    exec setarch -R sh "$0" "$@"
fi
unset personality
