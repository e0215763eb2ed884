# Finds this machine's Wine and makes it quiet: no display, no debug output. Sourced by the scripts
# that run Windows programs; sets wine64 and wineserver. WINEPREFIX is the caller's to set.
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
